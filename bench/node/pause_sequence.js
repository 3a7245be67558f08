"use strict";
// The pauses before each write of a subscription lag run: a fraction of one interval from a
// 32-bit xorshift, so that the writes fall at every phase of the server's publishing cycle and
// both clients wait the same pauses. bench/subscription/pause_sequence.h is the same sequence.
const SEED = 0x9e3779b9;

function pauseSequence(intervalMs) {
  let state = SEED;
  return {
    next() {
      state ^= state << 13;
      state >>>= 0;
      state ^= state >>> 17;
      state ^= state << 5;
      state >>>= 0;
      return (intervalMs * (state % 1000)) / 1000;
    },
  };
}

module.exports = { pauseSequence };

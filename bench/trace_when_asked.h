#pragma once

// When TERVALO_BENCH_TRACE_DIR names a folder, the client objects made after this call trace
// every connection into TervaloOPCClient_Trace.log there, through the program's own trace file,
// as Protokoll=1 makes the program do; otherwise nothing changes. For the cost of a trace.
void traceWhenAsked();

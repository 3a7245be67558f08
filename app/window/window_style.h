#pragma once

class QListWidget;
class QStyle;
class QWidget;
class TMemo;

// The window's text is laid out for lines 13 pixels apart.
inline constexpr int kWindowLineHeight = 13;

// One style everywhere, so that the fixed control sizes look the same on every desktop:
// Fusion with the narrow check-box spacing the layout expects. The application owns it.
QStyle* newApplicationStyle();

// The window's look: a small sans-serif font, on the system's button-face colour. Its glyphs are
// 11 pixels high, not 13: among the fonts a Debian desktop has, those that are 13 pixels high at
// the same size are too wide for the fixed label and check-box widths ("Meldungen:" in 56,
// "Timer-Intervall:" in 69 pixels), so the 13 pixels come from the line spacing of the list and
// the pane instead.
void applyWindowStyle(QWidget* window);

// The message list: single selection, items kWindowLineHeight high.
void applyMessageListStyle(QListWidget* list);

// The received-data pane: lines kWindowLineHeight apart.
void applyPaneStyle(TMemo* pane);

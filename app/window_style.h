#pragma once

class QListWidget;
class QStyle;
class QWidget;

// One style everywhere, so that the fixed control sizes look the same on every desktop:
// Fusion with the narrow check-box spacing the layout expects. The application owns it.
QStyle* newApplicationStyle();

// The window's look: a small sans-serif font whose lines are 13 pixels high, so that every text
// fits the fixed control sizes, on the system's button-face colour.
void applyWindowStyle(QWidget* window);

// The message list: single selection, 13-pixel items.
void applyMessageListStyle(QListWidget* list);

#pragma once

class QListWidget;
class QWidget;

// The window's look: a small sans-serif font whose lines are 13 pixels high, so that every text
// fits the fixed control sizes, on the system's button-face colour.
void applyWindowStyle(QWidget* window);

// The message list: single selection, 13-pixel items.
void applyMessageListStyle(QListWidget* list);

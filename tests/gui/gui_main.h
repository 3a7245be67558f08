#pragma once

#include <QTest>

#include "application.h"

// A Qt Test main that runs the tests inside the program's own application object, so that the
// application-wide error box is the real one. Windows that close do not end the test run.
#define TERVALO_GUI_TEST_MAIN(TestClass)    \
  int main(int argc, char** argv) {         \
    TervaloApplication app(argc, argv);     \
    TestClass test;                         \
    return QTest::qExec(&test, argc, argv); \
  }

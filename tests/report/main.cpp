// SPDX-License-Identifier: GPL-3.0-or-later
// The report's tests, with the Qt Gui that the report draws with (offscreen unless told).
#include <gtest/gtest.h>
#include <QGuiApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#pragma once

// Test classes of one layer share one program: each file registers its class
// under its file name (tst_<name>.cpp -> <name>), and the program's first
// argument picks the class to run, so every class still runs in a process of
// its own. Use these in place of QTEST_MAIN and friends.

#include <QtTest>

namespace corvanet::test {

using TestRunner = int (*)(int argc, char **argv);

// Registers `run` under the name taken from `sourceFile`; returns true.
bool registerTestProgram(const char *sourceFile, TestRunner run);

// The program's main(): `<program> <name> [QtTest options]`.
int runRegisteredTest(int argc, char **argv);

} // namespace corvanet::test

// The body of QtTest's own main(), as a registered runner. `...` sets up the
// application object (nothing for an appless test).
#define CORVANET_TEST_RUNNER(TestObject, ...)                                                                          \
    namespace {                                                                                                        \
    int corvanetRun_##TestObject(int argc, char **argv)                                                                \
    {                                                                                                                  \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                             \
        __VA_ARGS__                                                                                                    \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }                                                                                                                  \
    [[maybe_unused]] const bool corvanetRegistered_##TestObject =                                                      \
        corvanet::test::registerTestProgram(__FILE__, &corvanetRun_##TestObject);                                      \
    }

#define CORVANET_TEST_MAIN(TestObject) CORVANET_TEST_RUNNER(TestObject, QTEST_MAIN_SETUP())
#define CORVANET_TEST_GUILESS_MAIN(TestObject) CORVANET_TEST_RUNNER(TestObject, QTEST_QAPP_SETUP(QCoreApplication))
#define CORVANET_TEST_APPLESS_MAIN(TestObject) CORVANET_TEST_RUNNER(TestObject)

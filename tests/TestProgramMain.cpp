/*
 * Hands the command line to runRegisteredTest(), whose result becomes the exit status.
 */
#include "support/TestMain.h"

int main(int argc, char **argv)
{
    return corvanet::test::runRegisteredTest(argc, argv);
}

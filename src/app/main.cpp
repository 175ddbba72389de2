/*
 * Entry point: hands the arguments to startOrvelle, and its result becomes the exit code.
 */
#include "app/startup.h"

int main(int argc, char* argv[])
{
    return Vorn::startOrvelle(argc, argv);
}

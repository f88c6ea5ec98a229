/*
 * Starts the program and returns launch()'s result as its exit code.
 */
#include <shell/TonebayApp.h>

int main (int argc, char* argv[])
{
    return TonebayApp::launch (argc, argv);
}

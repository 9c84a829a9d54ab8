/*
 * Entry point: runs a single search and returns its exit code.
 */
#include "ScoutelEXE.h"

int main(int argc, char** argv) {
    return scout::CScoutelEXEApp().Run(argc, argv);
}

/*
 * Registers the program's resources and message hooks before the framework's AfxWinMain takes
 * over.
 */
#include "afxwin.h"
#include "quorvan_app.h"

int main(int argc, char** argv) {
    RegisterQuorvanProgram();
    return AfxWinMain(argc, argv);
}

// The utility's start-up to its first complete frame, and its peak memory: the real application
// object, run by AfxWinMain as quorvan's main() runs it. Start it through bench_exec (startup.sh
// does).
#include <QApplication>

#include "afxwin.h"
#include "bench_support.h"
#include "quorvan_app.h"

int main(int argc, char** argv) {
    RegisterQuorvanProgram();
    // Made here, before AfxWinMain, so the watch is in place before the first window exists.
    QApplication app(argc, argv);
    return bench::MeasureStartup("startup_quorvan", [&] { return AfxWinMain(argc, argv); });
}

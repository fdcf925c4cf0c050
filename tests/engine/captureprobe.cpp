// Opens a live capture on the adapter named by the first argument and prints
// what the engine says: "opened", or its error text. Tests run it as another
// user to see what a capture without rights is told.
#include "engine/netmon.h"

#include <cstdio>

int main(int argc, char **argv)
{
    Netmon engine(argc > 1 ? argv[1] : "");
    const bool opened = engine.openLive();
    std::puts(opened ? "opened" : engine.getLastError().c_str());
    return opened ? 0 : 1;
}

// Brellin: the tray program that bridges networked aggregators to virtual COM ports.
#include "ui/BrellinProgram.h"

int main(int argc, char** argv)
{
    return BrellinProgram::Main(argc, argv);
}

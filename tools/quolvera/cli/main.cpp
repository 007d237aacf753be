// quolvera: the publisher's tool.
#include <iostream>

#include "command_line.h"

int main(int argc, char** argv) { return quolvera::tool::RunCommandLine(argc, argv, std::cout, std::cerr); }

// Process entry: the application's run function, whose code ends the process.
#include <cstdlib>
#include <string>
#include <vector>

#include "app/shell/run.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::exit(qvx::shell::run(args));
}

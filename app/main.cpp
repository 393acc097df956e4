// Process entry. The desktop window arrives with the host; until then the executable only
// proves that the engine links and says so plainly.
#include <cstdio>

int main() {
    std::puts(
        "Quonderavelix 1.7.2: the naming engine is built, but the desktop window is not there "
        "yet.");
    return 0;
}

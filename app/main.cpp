#include <cstdio>

// The application is assembled here once its screens land.
int main() {
    std::puts("Kalvetrin: the application window is not built yet.");
    return 0;
}

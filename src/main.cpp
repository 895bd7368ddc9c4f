#include <cstdio>

int main() {
    std::fputs("holvex-desktop: the desktop shell is not built yet\n", stderr);
    return 1;
}

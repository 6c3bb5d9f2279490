// The same ten lines as the program writes, with nothing but iostream and
// doubles: what a run cannot cost less than.

#include <iostream>

int main() {
    double x = 3;
    double y = 3;
    for (int i = 0; i < 10; ++i) {
        x += 4;
        y += 2;
        std::cout << "(" << x << ", " << y << " - " << 4.0 << ", " << 2.0 << ")" << std::endl;
    }
    return 0;
}

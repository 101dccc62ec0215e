// Planted by the console test as cmd.exe in the folder the program starts
// in: if the program's pause ever starts this one rather than the system's
// own command processor, it leaves a mark there for the test to find.

#include <cstdio>

int main()
{
    std::FILE* mark = std::fopen("planted-program-ran", "w");
    if (mark != nullptr) {
        std::fclose(mark);
    }
    std::puts("PLANTED PROGRAM RAN");
    return 0;
}

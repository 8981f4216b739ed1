// SPDX-License-Identifier: MIT
// The copier a typical user writes with the standard streams.
#include <fstream>
#include <iostream>
#include <string>

int main()
{
    std::ifstream in("myFileIn.txt");
    if (!in) {
        std::cout << "Sorry I could not open the input file." << std::endl;
        return 1;
    }
    std::string line;
    while (std::getline(in, line))
        std::cout << line << std::endl;
    return 0;
}

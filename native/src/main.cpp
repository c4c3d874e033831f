#include "lib.hpp"

int main()
{
    velto_finder_lib::run();
    return 0;
}

#include "lib.hpp"
#include "logging.hpp"

int main()
{
    // The main thread is ThreadId(01) in the log.
    velto_finder_lib::logging::thread_number();
    velto_finder_lib::run();
    return 0;
}

#include "platform/mdnsd/daemon.hpp"

namespace platform::mdnsd {

Result<std::unique_ptr<Daemon>> create_daemon()
{
    return platform::runtime::Failure { platform::runtime::Error("the querier is not available in this build") };
}

}

#include "config/app_context.hpp"

namespace valdrin {

AppContext run_context_thread() { return AppContext{}; }

}  // namespace valdrin

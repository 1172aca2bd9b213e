// /healthz: any method, no authentication, no body read.
#pragma once

#include "daemon/http/http_message.h"

namespace tessivar {
HTTPRoute healthzRoute();
}

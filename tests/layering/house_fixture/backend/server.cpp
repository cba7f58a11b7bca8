/*
 * Defines a serve() that returns zero without doing any work.
 */
#include "core/base/giving_way.h"
#include "core/http/head_reading.h"
#include "core/services/capture_service.h"

int serve() { return 0; }

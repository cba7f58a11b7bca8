#pragma once
#include "core/first/first.h"
#include "app/shell/application_shell.h"

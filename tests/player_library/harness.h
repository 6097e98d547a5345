// Moved to tests/support/program_run.h (namespace kirvel::test); this name stays only while
// tests written against it are brought over.
#pragma once
#include "tests/support/program_run.h"

namespace libtest = kirvel::test;

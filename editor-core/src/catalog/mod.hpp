// The photo catalogue: its database, fingerprints and row operations.
#pragma once

#include "catalog/db.hpp"
#include "catalog/fingerprint.hpp"
#include "catalog/statements.hpp"

#pragma once

#include "backend/database.h"

#include <QStringList>

namespace tt::backend {

// Brings the database up to date: what a hosted project provides, then every
// migration the program carries (each once, in name order), then the local
// server's own helpers. Throws DatabaseError naming the file that failed.
void installSchema(Connection& superuser);

// The carried migrations, in the order they are applied.
QStringList migrationNames();

} // namespace tt::backend

// The report: otcet refilled from the journal arhiv for the period of the table period, both days included.
#pragma once

#include "app/database.h"

namespace kordan {

// Empties otcet and copies into it the journal rows whose day lies between datan and datak of period. One
// transaction: when the refill fails, the previous report stays. Throws DatabaseError.
void RebuildReport(const Connection& connection);

}  // namespace kordan

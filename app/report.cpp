/*
 * Refills otcet in one transaction: it empties the table, then copies each arhiv row whose data
 * lies between datan and datak of period.
 */
#include "app/report.h"

namespace kordan {

void RebuildReport(const Connection& connection) {
  connection.Transaction([&] {
    connection.Exec(QStringLiteral("DELETE FROM otcet"));
    // Because the query joins arhiv with period, an arhiv row is copied once for each period row
    // whose range holds it.
    connection.Exec(
        QStringLiteral("INSERT INTO otcet (data, \"time\", SMS)\r\n"
                       "SELECT arhiv.data, arhiv.\"time\", arhiv.SMS\r\n"
                       "FROM arhiv, period\r\n"
                       "WHERE arhiv.data >= period.datan AND arhiv.data <= period.datak"));
  });
}

}  // namespace kordan

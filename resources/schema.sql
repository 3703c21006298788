-- The monitoring program's database, "Baza.mdb" (SQLite). Dates and times are OLE Automation date numbers:
-- days since 30 December 1899, the fraction being the time of day. A "data" field holds a day at midnight,
-- a "time" field a time of day on the zero date.

-- The last reading: one row.
CREATE TABLE sms (data REAL, "time" REAL, SMS TEXT);

-- The journal: one row per reading.
CREATE TABLE arhiv (data REAL, "time" REAL, SMS TEXT);
CREATE INDEX arhiv_data ON arhiv (data);

-- The report period: one row, its first and last day.
CREATE TABLE period (datan REAL, datak REAL);

-- The report: the journal rows of the period.
CREATE TABLE otcet (data REAL, "time" REAL, SMS TEXT);

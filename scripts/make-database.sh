#!/usr/bin/env bash
# Makes "Baza.mdb" from resources/schema.sql in the folder given, unless the folder has one. Journal files
# that an earlier database left beside it ("-wal", "-shm", "-journal") go first: the database engine would
# take them for the new file's own and write the earlier file's pages into it.
#
#   scripts/make-database.sh <folder>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
db="$1/Baza.mdb"
[ -f "$db" ] && exit 0
rm -f "$db-wal" "$db-shm" "$db-journal"
# Made under another name first, so an interrupted run never leaves a half-made database behind.
rm -f "$db.new"
sqlite3 "$db.new" <"$root/resources/schema.sql"
mv "$db.new" "$db"
echo "Made $db"

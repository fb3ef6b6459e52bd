-- What the demo update changes in the reference database, applied after
-- release1.sql: clients gains a phone field (same version: the installed
-- table is restructured with its rows), docs turns its title into a memo
-- and gains a page count under version 2 (the table is delivered again
-- after a backup), and notes is new.
.open clients.dat
ALTER TABLE clients ADD COLUMN "Phone" TEXT(1,20);
.open docs.dat
DROP TABLE docs;
CREATE TABLE docs ("Id" INTEGER(3,0), "Title" TEXT(16,0), "Pages" INTEGER(3,0));
CREATE UNIQUE INDEX "ById" ON docs ("Id");
PRAGMA user_version = 2;
.open notes.dat
CREATE TABLE notes ("Id" INTEGER(3,0), "Text" TEXT(16,0));
CREATE UNIQUE INDEX "ById" ON notes ("Id");
PRAGMA user_version = 1;

-- The reference database of the first demo release, one file per table.
-- Declared types are CLASS(type code, size): the class gives SQLite's
-- storage class, the numbers the field type and size of the description.
-- .open switches the file; each table carries its structure version.
.open clients.dat
CREATE TABLE clients ("Code" INTEGER(3,0), "Name" TEXT(1,80), "City" TEXT(1,40));
CREATE UNIQUE INDEX "ByCode" ON clients ("Code");
CREATE INDEX "ByName" ON clients ("Name", "Code");
PRAGMA user_version = 1;
.open docs.dat
CREATE TABLE docs ("Id" INTEGER(3,0), "Title" TEXT(1,120));
CREATE UNIQUE INDEX "ById" ON docs ("Id");
PRAGMA user_version = 1;
.open orders.dat
CREATE TABLE orders ("Id" INTEGER(3,0), "Client" INTEGER(3,0), "Amount" REAL(7,0));
CREATE UNIQUE INDEX "ById" ON orders ("Id");
CREATE INDEX "ByClient" ON orders ("Client", "Id");
PRAGMA user_version = 1;

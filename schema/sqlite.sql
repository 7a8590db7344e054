-- Loading: a statement ends at a line ending with ';' (that ';' is not sent); the lines between '-- begin block' and '-- end block' are one statement, sent as written.
--
-- Tessela data model on SQLite. Running the script again changes nothing.
-- Column types decide how values come back: INTEGER/INT a 32-bit Long, SMALLINT a 16-bit
-- Integer, REAL a Double, DATETIME a Date (kept as 'YYYY-MM-DD HH:MM:SS' text so that it
-- sorts and compares), VARCHAR/TEXT a text.
-- Text columns compare as SQL Server's case-insensitive, accent-sensitive collation does
-- ('todos' = 'Todos', 'e' <> 'é', trailing blanks ignored), their indexes and UNIQUE keys
-- too: TESSELA_CI_AS, which every connection of the library registers. A tool that has not
-- registered it (the sqlite3 shell) cannot compare, sort or write these columns.
-- Oid keys are declared INT, not INTEGER, so that they are no alias of SQLite's rowid: a row
-- saved without its oid is refused instead of getting a rowid outside the oid sequence.
-- References between rows are not declared as foreign keys: the record operations link the
-- oids their callers give without checking them, and the rows of a step stay when a later
-- step fails.

-- Items and the recycle bin

CREATE TABLE IF NOT EXISTS item (
  OID INT NOT NULL PRIMARY KEY,
  CID INTEGER,
  NOME VARCHAR(255) COLLATE TESSELA_CI_AS,
  RESCOPO INTEGER,
  CRIADOPOR INTEGER,
  CRIADOEM DATETIME,
  ATUALIZADOPOR INTEGER,
  ATUALIZADOEM DATETIME,
  OBSERVACAO VARCHAR(2000) COLLATE TESSELA_CI_AS,
  CODIGO VARCHAR(50) COLLATE TESSELA_CI_AS,
  EXCLUIDO SMALLINT DEFAULT 0
);

-- One row per recorded deletion: an oid deleted twice has two rows, so OID is not a key.
CREATE TABLE IF NOT EXISTS excluido (
  OID INTEGER,
  CID INTEGER,
  NOME VARCHAR(255) COLLATE TESSELA_CI_AS,
  CODIGO VARCHAR(50) COLLATE TESSELA_CI_AS,
  EXCLUIDOPOR INTEGER,
  EXCLUIDOEM DATETIME,
  RAPLICATIVO INTEGER
);
CREATE INDEX IF NOT EXISTS ix_excluido_oid ON excluido (OID);

-- Live items: not marked deleted and not in the recycle bin. A view, since it is item itself
-- seen through the deletions; a copy would drift from it.
CREATE VIEW IF NOT EXISTS item_r AS
  SELECT i.OID, i.CID, i.NOME, i.RESCOPO, i.CRIADOPOR, i.CRIADOEM, i.ATUALIZADOPOR,
         i.ATUALIZADOEM, i.OBSERVACAO, i.CODIGO, i.EXCLUIDO
  FROM item i
  WHERE COALESCE(i.EXCLUIDO, 0) = 0
    AND NOT EXISTS (SELECT 1 FROM excluido e WHERE e.OID = i.OID);

-- One sequence of oids for every table. The counter row holds the last oid handed out; it
-- starts above every fixed oid of this script (the highest is 12493), and the check keeps it
-- within 32 bits, so the procedure never hands out a value twice, nor -1.
CREATE TABLE IF NOT EXISTS controleoid (
  ID INTEGER PRIMARY KEY CHECK (ID = 1),
  ULTIMO INTEGER NOT NULL CHECK (ULTIMO BETWEEN 0 AND 2147483647)
);
INSERT OR IGNORE INTO controleoid (ID, ULTIMO) VALUES (1, 99999);

-- Stored procedures: one statement each, whose result row fills the output parameters by
-- name; the record-set layer runs it inside an immediate transaction, which serialises
-- concurrent callers on the same file. A changed body replaces the stored one.
CREATE TABLE IF NOT EXISTS tessela_procedures (name TEXT PRIMARY KEY COLLATE NOCASE, body TEXT NOT NULL);
INSERT INTO tessela_procedures (name, body)
  VALUES ('atualoid', 'UPDATE controleoid SET ULTIMO = ULTIMO + 1 WHERE ID = 1 RETURNING ULTIMO AS novooid')
  ON CONFLICT (name) DO UPDATE SET body = excluded.body WHERE body IS NOT excluded.body;
-- Moves with every write of a body, whoever makes it: a connection keeps the bodies it read
-- while it stays.
CREATE TABLE IF NOT EXISTS tessela_procedures_version (
  ID INTEGER PRIMARY KEY CHECK (ID = 1),
  VERSION INTEGER NOT NULL
);
INSERT OR IGNORE INTO tessela_procedures_version (ID, VERSION) VALUES (1, 0);
CREATE TRIGGER IF NOT EXISTS tessela_procedures_added AFTER INSERT ON tessela_procedures
  BEGIN UPDATE tessela_procedures_version SET VERSION = VERSION + 1; END;
CREATE TRIGGER IF NOT EXISTS tessela_procedures_changed AFTER UPDATE ON tessela_procedures
  BEGIN UPDATE tessela_procedures_version SET VERSION = VERSION + 1; END;
CREATE TRIGGER IF NOT EXISTS tessela_procedures_removed AFTER DELETE ON tessela_procedures
  BEGIN UPDATE tessela_procedures_version SET VERSION = VERSION + 1; END;

-- Categories, additives and labels

CREATE TABLE IF NOT EXISTS categoria (
  OID INT NOT NULL PRIMARY KEY,
  RSUPER INTEGER,
  NOMEINTERNO VARCHAR(100) COLLATE TESSELA_CI_AS
);
-- Not unique: a parameter lookup must fail, not pick one, when a name is found twice.
CREATE INDEX IF NOT EXISTS ix_categoria_nomeinterno ON categoria (NOMEINTERNO);
CREATE INDEX IF NOT EXISTS ix_categoria_rsuper ON categoria (RSUPER);

CREATE TABLE IF NOT EXISTS dadoadicional (
  OID INT NOT NULL PRIMARY KEY,
  RTIPO INTEGER
);
CREATE INDEX IF NOT EXISTS ix_dadoadicional_rtipo ON dadoadicional (RTIPO);

CREATE TABLE IF NOT EXISTS aditivo (
  OID INT NOT NULL PRIMARY KEY,
  RITEM INTEGER,
  RDEFINICAO INTEGER,
  SVALOR VARCHAR(255) COLLATE TESSELA_CI_AS,
  NVALOR REAL,
  DTVALOR DATETIME,
  LSVALOR TEXT COLLATE TESSELA_CI_AS
);
CREATE INDEX IF NOT EXISTS ix_aditivo_item ON aditivo (RITEM, RDEFINICAO);

CREATE TABLE IF NOT EXISTS rotulo (
  RAPLICATIVO INTEGER NOT NULL,
  CONTROLE VARCHAR(100) COLLATE TESSELA_CI_AS NOT NULL,
  VALOR VARCHAR(255) COLLATE TESSELA_CI_AS,
  PRIMARY KEY (RAPLICATIVO, CONTROLE)
);

-- Groupings, classifications and numbering

CREATE TABLE IF NOT EXISTS agrupamento (
  OID INT NOT NULL PRIMARY KEY,
  RPAPEL INTEGER,
  RGRUPO INTEGER,
  RITEM INTEGER
);
CREATE INDEX IF NOT EXISTS ix_agrupamento_item ON agrupamento (RITEM, RGRUPO);
CREATE INDEX IF NOT EXISTS ix_agrupamento_grupo ON agrupamento (RGRUPO);

CREATE TABLE IF NOT EXISTS classificacao (
  OID INT NOT NULL PRIMARY KEY,
  RITEM INTEGER,
  RCATEGORIA INTEGER
);
CREATE INDEX IF NOT EXISTS ix_classificacao_item ON classificacao (RITEM);
CREATE INDEX IF NOT EXISTS ix_classificacao_categoria ON classificacao (RCATEGORIA);

-- One row per number issued: DESCRICAO is '##' + code + '##' + number, so a code may have up
-- to 80 characters. Its uniqueness is what makes a concurrent caller skip a taken number.
CREATE TABLE IF NOT EXISTS chaveunica (
  OID INT NOT NULL PRIMARY KEY,
  DESCRICAO VARCHAR(100) COLLATE TESSELA_CI_AS NOT NULL UNIQUE
);

-- Contacts, addresses and communications

CREATE TABLE IF NOT EXISTS pessoa (
  OID INT NOT NULL PRIMARY KEY,
  RAZAOSOCIAL VARCHAR(255) COLLATE TESSELA_CI_AS,
  IDENTIFICADOR VARCHAR(30) COLLATE TESSELA_CI_AS
);

CREATE TABLE IF NOT EXISTS pessoafisica (
  OID INT NOT NULL PRIMARY KEY
);

-- RUA, COMPLEMENTO and NUMERO together with two blanks fit the address item's NOME.
CREATE TABLE IF NOT EXISTS endereco (
  OID INT NOT NULL PRIMARY KEY,
  RITEM INTEGER,
  RCIDADE INTEGER,
  CEP VARCHAR(15) COLLATE TESSELA_CI_AS,
  BAIRRO VARCHAR(60) COLLATE TESSELA_CI_AS,
  RUA VARCHAR(120) COLLATE TESSELA_CI_AS,
  NUMERO VARCHAR(20) COLLATE TESSELA_CI_AS,
  COMPLEMENTO VARCHAR(60) COLLATE TESSELA_CI_AS,
  REFERENCIA VARCHAR(255) COLLATE TESSELA_CI_AS
);
CREATE INDEX IF NOT EXISTS ix_endereco_item ON endereco (RITEM);

-- RENDERECO is the oid of an address, or of a user for the type 1121.
CREATE TABLE IF NOT EXISTS comunicacao (
  OID INT NOT NULL PRIMARY KEY,
  RITEM INTEGER,
  RTIPO INTEGER,
  RENDERECO INTEGER,
  VALOR VARCHAR(255) COLLATE TESSELA_CI_AS
);
CREATE INDEX IF NOT EXISTS ix_comunicacao_item ON comunicacao (RITEM, RTIPO);

-- The job titles a contact may hold at a company. A table: nothing else in the data model
-- records which oids are job titles; the applications keep this list.
CREATE TABLE IF NOT EXISTS cargo_r (
  OID INT NOT NULL PRIMARY KEY,
  NOME VARCHAR(100) COLLATE TESSELA_CI_AS
);

-- Usage sessions

CREATE TABLE IF NOT EXISTS sessaodeuso (
  OID INT NOT NULL PRIMARY KEY,
  INICIO DATETIME,
  TERMINO DATETIME,
  SITUACAO SMALLINT
);

CREATE TABLE IF NOT EXISTS sessaoaplicativo (
  OID INT NOT NULL PRIMARY KEY,
  RSESSAODEUSO INTEGER,
  RAPLICATIVO INTEGER,
  RUSUARIO INTEGER,
  ESTACAO VARCHAR(100) COLLATE TESSELA_CI_AS,
  INICIO DATETIME,
  TERMINO DATETIME
);
CREATE INDEX IF NOT EXISTS ix_sessaoaplicativo_estacao ON sessaoaplicativo (ESTACAO, RAPLICATIVO);
CREATE INDEX IF NOT EXISTS ix_sessaoaplicativo_sessao ON sessaoaplicativo (RSESSAODEUSO);

-- Accounting accounts

-- An account is an item (its name, code and synthetic parent account, RESCOPO, live in
-- item); this table adds its hierarchical number.
CREATE TABLE IF NOT EXISTS contacontabil (
  OID INT NOT NULL PRIMARY KEY,
  HIERARQUIANUMERO VARCHAR(40) COLLATE TESSELA_CI_AS
);

-- Category 7 and source of value 7 stand for every category and every source.
CREATE TABLE IF NOT EXISTS CONTAASSOCIADA (
  OID INT NOT NULL PRIMARY KEY,
  RPLANODECONTAS INTEGER,
  RITEM INTEGER,
  RFONTEDOVALOR INTEGER,
  RCATEGORIA INTEGER,
  RCONTACONTABIL INTEGER
);
CREATE INDEX IF NOT EXISTS ix_contaassociada_item ON CONTAASSOCIADA (RITEM, RPLANODECONTAS);

-- The live accounts, with the item columns they need. A view over contacontabil and item_r.
-- The lookups join it to the associations and name their columns without a table prefix, so
-- besides OID it carries none of the associations' columns (RPLANODECONTAS, RITEM,
-- RFONTEDOVALOR, RCATEGORIA, RCONTACONTABIL); RESCOPO is the account's, the synthetic account.
CREATE VIEW IF NOT EXISTS CONTACONTABIL_R AS
  SELECT c.OID, i.NOME, i.CODIGO, i.RESCOPO, c.HIERARQUIANUMERO
  FROM contacontabil c
  INNER JOIN item_r i ON i.OID = c.OID;

-- The live associations (not in the recycle bin). A view over CONTAASSOCIADA; it has no
-- RESCOPO, which the lookups take from CONTACONTABIL_R.
CREATE VIEW IF NOT EXISTS CONTAASSOCIADA_R AS
  SELECT a.OID, a.RPLANODECONTAS, a.RITEM, a.RFONTEDOVALOR, a.RCATEGORIA, a.RCONTACONTABIL
  FROM CONTAASSOCIADA a
  WHERE NOT EXISTS (SELECT 1 FROM excluido e WHERE e.OID = a.OID);

-- Menus and permissions

-- The option tree. AUTOINCREMENT: like an identity, an id is never given again after its
-- row is deleted.
CREATE TABLE IF NOT EXISTS VX_Menu (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  Nome VARCHAR(100) COLLATE TESSELA_CI_AS,
  Link VARCHAR(500) COLLATE TESSELA_CI_AS,
  rEscopo INTEGER,
  rListadeObjetos INTEGER,
  Ordem SMALLINT
);
CREATE INDEX IF NOT EXISTS ix_vx_menu_escopo ON VX_Menu (rEscopo, Ordem);

CREATE TABLE IF NOT EXISTS usuario (
  OID INT NOT NULL PRIMARY KEY,
  LOGIN VARCHAR(60) COLLATE TESSELA_CI_AS
);

-- ACESSO 0 refuses; any other value, NULL included, allows.
CREATE TABLE IF NOT EXISTS permissao (
  RUSUARIO INTEGER NOT NULL,
  RESCOPO INTEGER NOT NULL,
  ACESSO SMALLINT,
  PRIMARY KEY (RUSUARIO, RESCOPO)
);

-- The object lists that menu options carry, each with the domain list it belongs to. A
-- table: the object lists are recorded nowhere else.
CREATE TABLE IF NOT EXISTS listadeobjetos_r (
  OID INT NOT NULL PRIMARY KEY,
  RDOMINIO INTEGER,
  NOME VARCHAR(100) COLLATE TESSELA_CI_AS
);

-- Fixed rows

-- Item 1 holds the general value of every parameter and stands for everybody in permissions.
INSERT OR IGNORE INTO item (OID, CID, NOME, RESCOPO, CRIADOPOR, CRIADOEM, ATUALIZADOPOR, ATUALIZADOEM, OBSERVACAO, CODIGO, EXCLUIDO)
  VALUES (1, 1, 'Todos', 7, 1, '2000-01-01 00:00:00', 1, '2000-01-01 00:00:00', 'Valores gerais dos parâmetros e permissões de todos os usuários', '', 0);

-- 1013 to 1016: the additive types (text, number, date, long text). 1000: every contact.
-- 1066: every address. 1121: the communication type that ties an item to its user.
-- 12493: the accounting associations of analytic accounts.
INSERT OR IGNORE INTO categoria (OID, RSUPER, NOMEINTERNO) VALUES (1000, NULL, 'CONTATO');
INSERT OR IGNORE INTO categoria (OID, RSUPER, NOMEINTERNO) VALUES (1013, NULL, 'TIPO_TEXTO');
INSERT OR IGNORE INTO categoria (OID, RSUPER, NOMEINTERNO) VALUES (1014, NULL, 'TIPO_NUMERO');
INSERT OR IGNORE INTO categoria (OID, RSUPER, NOMEINTERNO) VALUES (1015, NULL, 'TIPO_DATA');
INSERT OR IGNORE INTO categoria (OID, RSUPER, NOMEINTERNO) VALUES (1016, NULL, 'TIPO_TEXTO_LONGO');
INSERT OR IGNORE INTO categoria (OID, RSUPER, NOMEINTERNO) VALUES (1066, NULL, 'ENDERECO');
INSERT OR IGNORE INTO categoria (OID, RSUPER, NOMEINTERNO) VALUES (1121, NULL, 'USUARIO_DO_ITEM');
INSERT OR IGNORE INTO categoria (OID, RSUPER, NOMEINTERNO) VALUES (12493, NULL, 'CONTA_ANALITICA');

-- Options 1 to 7 are reserved and cannot be deleted: 7 is the root, at the top of every
-- parent chain (no parent, so a menu of it never lists itself); 1 to 6 are the menus under it.
INSERT OR IGNORE INTO VX_Menu (id, Nome, Link, rEscopo, rListadeObjetos, Ordem) VALUES (7, 'Menus', NULL, NULL, NULL, NULL);
INSERT OR IGNORE INTO VX_Menu (id, Nome, Link, rEscopo, rListadeObjetos, Ordem) VALUES (1, 'Menu principal', NULL, 7, NULL, 1);
INSERT OR IGNORE INTO VX_Menu (id, Nome, Link, rEscopo, rListadeObjetos, Ordem) VALUES (2, 'Menu 2', NULL, 7, NULL, 2);
INSERT OR IGNORE INTO VX_Menu (id, Nome, Link, rEscopo, rListadeObjetos, Ordem) VALUES (3, 'Menu 3', NULL, 7, NULL, 3);
INSERT OR IGNORE INTO VX_Menu (id, Nome, Link, rEscopo, rListadeObjetos, Ordem) VALUES (4, 'Menu 4', NULL, 7, NULL, 4);
INSERT OR IGNORE INTO VX_Menu (id, Nome, Link, rEscopo, rListadeObjetos, Ordem) VALUES (5, 'Menu 5', NULL, 7, NULL, 5);
INSERT OR IGNORE INTO VX_Menu (id, Nome, Link, rEscopo, rListadeObjetos, Ordem) VALUES (6, 'Menu 6', NULL, 7, NULL, 6);

-- Loading: a statement ends at a line ending with ';' (that ';' is not sent); the lines between '-- begin block' and '-- end block' are one statement, sent as written.
--
-- Tessela data model on SQL Server (2016 SP1 or later, for CREATE OR ALTER): the same tables,
-- keys, views and fixed rows as on SQLite and PostgreSQL. Running the script again changes
-- nothing. Each statement is sent alone, so each is a batch of its own. The database needs a
-- case-insensitive collation: the system names tables and columns in several letter cases.
-- Types: int a 32-bit Long, smallint a 16-bit Integer, float a Double, datetime2(0) a Date at
-- second resolution, nvarchar a text (Unicode, so accents survive any code page).
-- References between rows are not declared as foreign keys: the record operations link the
-- oids their callers give without checking them, and the rows of a step stay when a later
-- step fails.

-- Items and the recycle bin

IF OBJECT_ID(N'item', N'U') IS NULL
CREATE TABLE item (
  OID int NOT NULL PRIMARY KEY,
  CID int,
  NOME nvarchar(255),
  RESCOPO int,
  CRIADOPOR int,
  CRIADOEM datetime2(0),
  ATUALIZADOPOR int,
  ATUALIZADOEM datetime2(0),
  OBSERVACAO nvarchar(2000),
  CODIGO nvarchar(50),
  EXCLUIDO smallint DEFAULT 0
);

-- One row per recorded deletion: an oid deleted twice has two rows, so OID is not a key.
IF OBJECT_ID(N'excluido', N'U') IS NULL
CREATE TABLE excluido (
  OID int,
  CID int,
  NOME nvarchar(255),
  CODIGO nvarchar(50),
  EXCLUIDOPOR int,
  EXCLUIDOEM datetime2(0),
  RAPLICATIVO int
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_excluido_oid' AND object_id = OBJECT_ID(N'excluido'))
CREATE INDEX ix_excluido_oid ON excluido (OID);

-- Live items: not marked deleted and not in the recycle bin. A view, since it is item itself
-- seen through the deletions; a copy would drift from it.
CREATE OR ALTER VIEW item_r AS
  SELECT i.OID, i.CID, i.NOME, i.RESCOPO, i.CRIADOPOR, i.CRIADOEM, i.ATUALIZADOPOR,
         i.ATUALIZADOEM, i.OBSERVACAO, i.CODIGO, i.EXCLUIDO
  FROM item i
  WHERE COALESCE(i.EXCLUIDO, 0) = 0
    AND NOT EXISTS (SELECT 1 FROM excluido e WHERE e.OID = i.OID);

-- One sequence of oids for every table. The counter row holds the last oid handed out; it
-- starts above every fixed oid of this script (the highest is 12493). int arithmetic fails
-- rather than wrap, so the procedure never hands out a value twice, nor -1.
IF OBJECT_ID(N'controleoid', N'U') IS NULL
CREATE TABLE controleoid (
  ID int NOT NULL PRIMARY KEY CHECK (ID = 1),
  ULTIMO int NOT NULL CHECK (ULTIMO >= 0)
);
IF NOT EXISTS (SELECT 1 FROM controleoid WHERE ID = 1)
INSERT INTO controleoid (ID, ULTIMO) VALUES (1, 99999);

-- atualoid @novooid OUTPUT: one UPDATE both increments and reads the counter, under the row's
-- exclusive lock, so concurrent callers never receive the same value.
-- begin block
CREATE OR ALTER PROCEDURE atualoid @novooid int OUTPUT
AS
BEGIN
  SET NOCOUNT ON;
  UPDATE controleoid SET @novooid = ULTIMO = ULTIMO + 1 WHERE ID = 1;
  IF @@ROWCOUNT <> 1
    RAISERROR (N'O contador de oids (controleoid) não tem a sua linha.', 16, 1);
END;
-- end block

-- Categories, additives and labels

IF OBJECT_ID(N'categoria', N'U') IS NULL
CREATE TABLE categoria (
  OID int NOT NULL PRIMARY KEY,
  RSUPER int,
  NOMEINTERNO nvarchar(100)
);
-- Not unique: a parameter lookup must fail, not pick one, when a name is found twice.
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_categoria_nomeinterno' AND object_id = OBJECT_ID(N'categoria'))
CREATE INDEX ix_categoria_nomeinterno ON categoria (NOMEINTERNO);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_categoria_rsuper' AND object_id = OBJECT_ID(N'categoria'))
CREATE INDEX ix_categoria_rsuper ON categoria (RSUPER);

IF OBJECT_ID(N'dadoadicional', N'U') IS NULL
CREATE TABLE dadoadicional (
  OID int NOT NULL PRIMARY KEY,
  RTIPO int
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_dadoadicional_rtipo' AND object_id = OBJECT_ID(N'dadoadicional'))
CREATE INDEX ix_dadoadicional_rtipo ON dadoadicional (RTIPO);

IF OBJECT_ID(N'aditivo', N'U') IS NULL
CREATE TABLE aditivo (
  OID int NOT NULL PRIMARY KEY,
  RITEM int,
  RDEFINICAO int,
  SVALOR nvarchar(255),
  NVALOR float,
  DTVALOR datetime2(0),
  LSVALOR nvarchar(max)
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_aditivo_item' AND object_id = OBJECT_ID(N'aditivo'))
CREATE INDEX ix_aditivo_item ON aditivo (RITEM, RDEFINICAO);

IF OBJECT_ID(N'rotulo', N'U') IS NULL
CREATE TABLE rotulo (
  RAPLICATIVO int NOT NULL,
  CONTROLE nvarchar(100) NOT NULL,
  VALOR nvarchar(255),
  PRIMARY KEY (RAPLICATIVO, CONTROLE)
);

-- Groupings, classifications and numbering

IF OBJECT_ID(N'agrupamento', N'U') IS NULL
CREATE TABLE agrupamento (
  OID int NOT NULL PRIMARY KEY,
  RPAPEL int,
  RGRUPO int,
  RITEM int
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_agrupamento_item' AND object_id = OBJECT_ID(N'agrupamento'))
CREATE INDEX ix_agrupamento_item ON agrupamento (RITEM, RGRUPO);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_agrupamento_grupo' AND object_id = OBJECT_ID(N'agrupamento'))
CREATE INDEX ix_agrupamento_grupo ON agrupamento (RGRUPO);

IF OBJECT_ID(N'classificacao', N'U') IS NULL
CREATE TABLE classificacao (
  OID int NOT NULL PRIMARY KEY,
  RITEM int,
  RCATEGORIA int
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_classificacao_item' AND object_id = OBJECT_ID(N'classificacao'))
CREATE INDEX ix_classificacao_item ON classificacao (RITEM);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_classificacao_categoria' AND object_id = OBJECT_ID(N'classificacao'))
CREATE INDEX ix_classificacao_categoria ON classificacao (RCATEGORIA);

-- One row per number issued: DESCRICAO is '##' + code + '##' + number, so a code may have up
-- to 80 characters. Its uniqueness is what makes a concurrent caller skip a taken number.
IF OBJECT_ID(N'chaveunica', N'U') IS NULL
CREATE TABLE chaveunica (
  OID int NOT NULL PRIMARY KEY,
  DESCRICAO nvarchar(100) NOT NULL CONSTRAINT uq_chaveunica_descricao UNIQUE
);

-- Contacts, addresses and communications

IF OBJECT_ID(N'pessoa', N'U') IS NULL
CREATE TABLE pessoa (
  OID int NOT NULL PRIMARY KEY,
  RAZAOSOCIAL nvarchar(255),
  IDENTIFICADOR nvarchar(30)
);

IF OBJECT_ID(N'pessoafisica', N'U') IS NULL
CREATE TABLE pessoafisica (
  OID int NOT NULL PRIMARY KEY
);

-- RUA, COMPLEMENTO and NUMERO together with two blanks fit the address item's NOME.
IF OBJECT_ID(N'endereco', N'U') IS NULL
CREATE TABLE endereco (
  OID int NOT NULL PRIMARY KEY,
  RITEM int,
  RCIDADE int,
  CEP nvarchar(15),
  BAIRRO nvarchar(60),
  RUA nvarchar(120),
  NUMERO nvarchar(20),
  COMPLEMENTO nvarchar(60),
  REFERENCIA nvarchar(255)
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_endereco_item' AND object_id = OBJECT_ID(N'endereco'))
CREATE INDEX ix_endereco_item ON endereco (RITEM);

-- RENDERECO is the oid of an address, or of a user for the type 1121.
IF OBJECT_ID(N'comunicacao', N'U') IS NULL
CREATE TABLE comunicacao (
  OID int NOT NULL PRIMARY KEY,
  RITEM int,
  RTIPO int,
  RENDERECO int,
  VALOR nvarchar(255)
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_comunicacao_item' AND object_id = OBJECT_ID(N'comunicacao'))
CREATE INDEX ix_comunicacao_item ON comunicacao (RITEM, RTIPO);

-- The job titles a contact may hold at a company. A table: nothing else in the data model
-- records which oids are job titles; the applications keep this list.
IF OBJECT_ID(N'cargo_r', N'U') IS NULL
CREATE TABLE cargo_r (
  OID int NOT NULL PRIMARY KEY,
  NOME nvarchar(100)
);

-- Usage sessions

IF OBJECT_ID(N'sessaodeuso', N'U') IS NULL
CREATE TABLE sessaodeuso (
  OID int NOT NULL PRIMARY KEY,
  INICIO datetime2(0),
  TERMINO datetime2(0),
  SITUACAO smallint
);

IF OBJECT_ID(N'sessaoaplicativo', N'U') IS NULL
CREATE TABLE sessaoaplicativo (
  OID int NOT NULL PRIMARY KEY,
  RSESSAODEUSO int,
  RAPLICATIVO int,
  RUSUARIO int,
  ESTACAO nvarchar(100),
  INICIO datetime2(0),
  TERMINO datetime2(0)
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_sessaoaplicativo_estacao' AND object_id = OBJECT_ID(N'sessaoaplicativo'))
CREATE INDEX ix_sessaoaplicativo_estacao ON sessaoaplicativo (ESTACAO, RAPLICATIVO);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_sessaoaplicativo_sessao' AND object_id = OBJECT_ID(N'sessaoaplicativo'))
CREATE INDEX ix_sessaoaplicativo_sessao ON sessaoaplicativo (RSESSAODEUSO);

-- Accounting accounts

-- An account is an item (its name, code and synthetic parent account, RESCOPO, live in
-- item); this table adds its hierarchical number.
IF OBJECT_ID(N'contacontabil', N'U') IS NULL
CREATE TABLE contacontabil (
  OID int NOT NULL PRIMARY KEY,
  HIERARQUIANUMERO nvarchar(40)
);

-- Category 7 and source of value 7 stand for every category and every source.
IF OBJECT_ID(N'CONTAASSOCIADA', N'U') IS NULL
CREATE TABLE CONTAASSOCIADA (
  OID int NOT NULL PRIMARY KEY,
  RPLANODECONTAS int,
  RITEM int,
  RFONTEDOVALOR int,
  RCATEGORIA int,
  RCONTACONTABIL int
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_contaassociada_item' AND object_id = OBJECT_ID(N'CONTAASSOCIADA'))
CREATE INDEX ix_contaassociada_item ON CONTAASSOCIADA (RITEM, RPLANODECONTAS);

-- The live accounts, with the item columns they need. A view over contacontabil and item_r.
-- The lookups join it to the associations and name their columns without a table prefix, so
-- besides OID it carries none of the associations' columns (RPLANODECONTAS, RITEM,
-- RFONTEDOVALOR, RCATEGORIA, RCONTACONTABIL); RESCOPO is the account's, the synthetic account.
CREATE OR ALTER VIEW CONTACONTABIL_R AS
  SELECT c.OID, i.NOME, i.CODIGO, i.RESCOPO, c.HIERARQUIANUMERO
  FROM contacontabil c
  INNER JOIN item_r i ON i.OID = c.OID;

-- The live associations (not in the recycle bin). A view over CONTAASSOCIADA; it has no
-- RESCOPO, which the lookups take from CONTACONTABIL_R.
CREATE OR ALTER VIEW CONTAASSOCIADA_R AS
  SELECT a.OID, a.RPLANODECONTAS, a.RITEM, a.RFONTEDOVALOR, a.RCATEGORIA, a.RCONTACONTABIL
  FROM CONTAASSOCIADA a
  WHERE NOT EXISTS (SELECT 1 FROM excluido e WHERE e.OID = a.OID);

-- Menus and permissions

-- The option tree; id is an identity that never gives an id twice.
IF OBJECT_ID(N'VX_Menu', N'U') IS NULL
CREATE TABLE VX_Menu (
  id int IDENTITY(1, 1) NOT NULL PRIMARY KEY,
  Nome nvarchar(100),
  Link nvarchar(500),
  rEscopo int,
  rListadeObjetos int,
  Ordem smallint
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_vx_menu_escopo' AND object_id = OBJECT_ID(N'VX_Menu'))
CREATE INDEX ix_vx_menu_escopo ON VX_Menu (rEscopo, Ordem);

IF OBJECT_ID(N'usuario', N'U') IS NULL
CREATE TABLE usuario (
  OID int NOT NULL PRIMARY KEY,
  LOGIN nvarchar(60)
);

-- ACESSO 0 refuses; any other value, NULL included, allows.
IF OBJECT_ID(N'permissao', N'U') IS NULL
CREATE TABLE permissao (
  RUSUARIO int NOT NULL,
  RESCOPO int NOT NULL,
  ACESSO smallint,
  PRIMARY KEY (RUSUARIO, RESCOPO)
);

-- The object lists that menu options carry, each with the domain list it belongs to. A
-- table: the object lists are recorded nowhere else.
IF OBJECT_ID(N'listadeobjetos_r', N'U') IS NULL
CREATE TABLE listadeobjetos_r (
  OID int NOT NULL PRIMARY KEY,
  RDOMINIO int,
  NOME nvarchar(100)
);

-- Fixed rows

-- Item 1 holds the general value of every parameter and stands for everybody in permissions.
IF NOT EXISTS (SELECT 1 FROM item WHERE OID = 1)
INSERT INTO item (OID, CID, NOME, RESCOPO, CRIADOPOR, CRIADOEM, ATUALIZADOPOR, ATUALIZADOEM, OBSERVACAO, CODIGO, EXCLUIDO)
  VALUES (1, 1, N'Todos', 7, 1, '2000-01-01T00:00:00', 1, '2000-01-01T00:00:00', N'Valores gerais dos parâmetros e permissões de todos os usuários', N'', 0);

-- 1013 to 1016: the additive types (text, number, date, long text). 1000: every contact.
-- 1066: every address. 1121: the communication type that ties an item to its user.
-- 12493: the accounting associations of analytic accounts.
INSERT INTO categoria (OID, RSUPER, NOMEINTERNO)
  SELECT v.OID, NULL, v.NOMEINTERNO
  FROM (VALUES
    (1000, N'CONTATO'),
    (1013, N'TIPO_TEXTO'),
    (1014, N'TIPO_NUMERO'),
    (1015, N'TIPO_DATA'),
    (1016, N'TIPO_TEXTO_LONGO'),
    (1066, N'ENDERECO'),
    (1121, N'USUARIO_DO_ITEM'),
    (12493, N'CONTA_ANALITICA')
  ) AS v (OID, NOMEINTERNO)
  WHERE NOT EXISTS (SELECT 1 FROM categoria c WHERE c.OID = v.OID);

-- Options 1 to 7 are reserved and cannot be deleted: 7 is the root, at the top of every
-- parent chain (no parent, so a menu of it never lists itself); 1 to 6 are the menus under it.
-- Explicit ids move the identity past them, so the next option gets 8 or more.
-- begin block
SET NOCOUNT ON;
SET IDENTITY_INSERT VX_Menu ON;
INSERT INTO VX_Menu (id, Nome, Link, rEscopo, rListadeObjetos, Ordem)
  SELECT v.id, v.Nome, NULL, v.rEscopo, NULL, v.Ordem
  FROM (VALUES
    (7, N'Menus', NULL, NULL),
    (1, N'Menu principal', 7, 1),
    (2, N'Menu 2', 7, 2),
    (3, N'Menu 3', 7, 3),
    (4, N'Menu 4', 7, 4),
    (5, N'Menu 5', 7, 5),
    (6, N'Menu 6', 7, 6)
  ) AS v (id, Nome, rEscopo, Ordem)
  WHERE NOT EXISTS (SELECT 1 FROM VX_Menu m WHERE m.id = v.id);
SET IDENTITY_INSERT VX_Menu OFF;
SET NOCOUNT OFF;
-- end block

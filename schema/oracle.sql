-- Loading: a statement ends at a line ending with ';' (that ';' is not sent); the lines between '-- begin block' and '-- end block' are one statement, sent as written.
--
-- Tessela data model on Oracle: the same tables, keys, views and fixed rows as on SQLite and
-- PostgreSQL. Running the script again changes nothing. Names are unquoted, so they fold to
-- upper case and match the system's statements in any letter case.
-- Types: NUMBER(10) a 32-bit Long, NUMBER(5) a 16-bit Integer, BINARY_DOUBLE a Double, DATE a
-- Date at second resolution, VARCHAR2 a text. Oracle keeps an empty text as NULL, so no text
-- column that may receive one is NOT NULL.
-- References between rows are not declared as foreign keys: the record operations link the
-- oids their callers give without checking them, and the rows of a step stay when a later
-- step fails.

-- Oracle has no CREATE ... IF NOT EXISTS: DDL runs through this helper, which lets "name
-- already used" (ORA-00955) and "columns already indexed" (ORA-01408) pass. Invoker's rights,
-- so that privileges held through roles apply. It is dropped at the end.
-- begin block
CREATE OR REPLACE PROCEDURE tessela_ddl (p_ddl IN VARCHAR2) AUTHID CURRENT_USER AS
BEGIN
  EXECUTE IMMEDIATE p_ddl;
EXCEPTION
  WHEN OTHERS THEN
    IF SQLCODE NOT IN (-955, -1408) THEN
      RAISE;
    END IF;
END;
-- end block

-- Items and the recycle bin

CALL tessela_ddl('CREATE TABLE item (
  OID NUMBER(10) NOT NULL PRIMARY KEY,
  CID NUMBER(10),
  NOME VARCHAR2(255 CHAR),
  RESCOPO NUMBER(10),
  CRIADOPOR NUMBER(10),
  CRIADOEM DATE,
  ATUALIZADOPOR NUMBER(10),
  ATUALIZADOEM DATE,
  OBSERVACAO VARCHAR2(2000 CHAR),
  CODIGO VARCHAR2(50 CHAR),
  EXCLUIDO NUMBER(5) DEFAULT 0
)');

-- One row per recorded deletion: an oid deleted twice has two rows, so OID is not a key.
CALL tessela_ddl('CREATE TABLE excluido (
  OID NUMBER(10),
  CID NUMBER(10),
  NOME VARCHAR2(255 CHAR),
  CODIGO VARCHAR2(50 CHAR),
  EXCLUIDOPOR NUMBER(10),
  EXCLUIDOEM DATE,
  RAPLICATIVO NUMBER(10)
)');
CALL tessela_ddl('CREATE INDEX ix_excluido_oid ON excluido (OID)');

-- Live items: not marked deleted and not in the recycle bin. A view, since it is item itself
-- seen through the deletions; a copy would drift from it.
CREATE OR REPLACE VIEW item_r AS
  SELECT i.OID, i.CID, i.NOME, i.RESCOPO, i.CRIADOPOR, i.CRIADOEM, i.ATUALIZADOPOR,
         i.ATUALIZADOEM, i.OBSERVACAO, i.CODIGO, i.EXCLUIDO
  FROM item i
  WHERE COALESCE(i.EXCLUIDO, 0) = 0
    AND NOT EXISTS (SELECT 1 FROM excluido e WHERE e.OID = i.OID);

-- One sequence of oids for every table. It starts above every fixed oid of this script (the
-- highest is 12493), stays within 32 bits and never cycles, so no value is handed out twice,
-- nor -1. NEXTVAL is atomic: concurrent callers never share a value. Cached values lost at a
-- restart only leave gaps.
CALL tessela_ddl('CREATE SEQUENCE seq_oid START WITH 100000 INCREMENT BY 1 MINVALUE 1 MAXVALUE 2147483647 NOCYCLE');

-- begin block
CREATE OR REPLACE PROCEDURE atualoid (novooid OUT NUMBER) AS
BEGIN
  SELECT seq_oid.NEXTVAL INTO novooid FROM dual;
END;
-- end block

-- Categories, additives and labels

CALL tessela_ddl('CREATE TABLE categoria (
  OID NUMBER(10) NOT NULL PRIMARY KEY,
  RSUPER NUMBER(10),
  NOMEINTERNO VARCHAR2(100 CHAR)
)');
-- Not unique: a parameter lookup must fail, not pick one, when a name is found twice.
CALL tessela_ddl('CREATE INDEX ix_categoria_nomeinterno ON categoria (NOMEINTERNO)');
CALL tessela_ddl('CREATE INDEX ix_categoria_rsuper ON categoria (RSUPER)');

CALL tessela_ddl('CREATE TABLE dadoadicional (
  OID NUMBER(10) NOT NULL PRIMARY KEY,
  RTIPO NUMBER(10)
)');
CALL tessela_ddl('CREATE INDEX ix_dadoadicional_rtipo ON dadoadicional (RTIPO)');

-- BINARY_DOUBLE, not NUMBER: a value read as a double and bound back must compare equal to
-- the stored one, or the optimistic guard of an update would refuse the row. LSVALOR is long
-- text, as everywhere else (a VARCHAR2 stops at 4000 bytes); the guard compares a CLOB with
-- DBMS_LOB.COMPARE, since Oracle refuses "=" on it.
CALL tessela_ddl('CREATE TABLE aditivo (
  OID NUMBER(10) NOT NULL PRIMARY KEY,
  RITEM NUMBER(10),
  RDEFINICAO NUMBER(10),
  SVALOR VARCHAR2(255 CHAR),
  NVALOR BINARY_DOUBLE,
  DTVALOR DATE,
  LSVALOR CLOB
)');
CALL tessela_ddl('CREATE INDEX ix_aditivo_item ON aditivo (RITEM, RDEFINICAO)');

CALL tessela_ddl('CREATE TABLE rotulo (
  RAPLICATIVO NUMBER(10) NOT NULL,
  CONTROLE VARCHAR2(100 CHAR) NOT NULL,
  VALOR VARCHAR2(255 CHAR),
  PRIMARY KEY (RAPLICATIVO, CONTROLE)
)');

-- Groupings, classifications and numbering

CALL tessela_ddl('CREATE TABLE agrupamento (
  OID NUMBER(10) NOT NULL PRIMARY KEY,
  RPAPEL NUMBER(10),
  RGRUPO NUMBER(10),
  RITEM NUMBER(10)
)');
CALL tessela_ddl('CREATE INDEX ix_agrupamento_item ON agrupamento (RITEM, RGRUPO)');
CALL tessela_ddl('CREATE INDEX ix_agrupamento_grupo ON agrupamento (RGRUPO)');

CALL tessela_ddl('CREATE TABLE classificacao (
  OID NUMBER(10) NOT NULL PRIMARY KEY,
  RITEM NUMBER(10),
  RCATEGORIA NUMBER(10)
)');
CALL tessela_ddl('CREATE INDEX ix_classificacao_item ON classificacao (RITEM)');
CALL tessela_ddl('CREATE INDEX ix_classificacao_categoria ON classificacao (RCATEGORIA)');

-- One row per number issued: DESCRICAO is '##' + code + '##' + number, so a code may have up
-- to 80 characters. Its uniqueness is what makes a concurrent caller skip a taken number.
CALL tessela_ddl('CREATE TABLE chaveunica (
  OID NUMBER(10) NOT NULL PRIMARY KEY,
  DESCRICAO VARCHAR2(100 CHAR) NOT NULL CONSTRAINT uq_chaveunica_descricao UNIQUE
)');

-- Contacts, addresses and communications

CALL tessela_ddl('CREATE TABLE pessoa (
  OID NUMBER(10) NOT NULL PRIMARY KEY,
  RAZAOSOCIAL VARCHAR2(255 CHAR),
  IDENTIFICADOR VARCHAR2(30 CHAR)
)');

CALL tessela_ddl('CREATE TABLE pessoafisica (
  OID NUMBER(10) NOT NULL PRIMARY KEY
)');

-- RUA, COMPLEMENTO and NUMERO together with two blanks fit the address item's NOME.
CALL tessela_ddl('CREATE TABLE endereco (
  OID NUMBER(10) NOT NULL PRIMARY KEY,
  RITEM NUMBER(10),
  RCIDADE NUMBER(10),
  CEP VARCHAR2(15 CHAR),
  BAIRRO VARCHAR2(60 CHAR),
  RUA VARCHAR2(120 CHAR),
  NUMERO VARCHAR2(20 CHAR),
  COMPLEMENTO VARCHAR2(60 CHAR),
  REFERENCIA VARCHAR2(255 CHAR)
)');
CALL tessela_ddl('CREATE INDEX ix_endereco_item ON endereco (RITEM)');

-- RENDERECO is the oid of an address, or of a user for the type 1121.
CALL tessela_ddl('CREATE TABLE comunicacao (
  OID NUMBER(10) NOT NULL PRIMARY KEY,
  RITEM NUMBER(10),
  RTIPO NUMBER(10),
  RENDERECO NUMBER(10),
  VALOR VARCHAR2(255 CHAR)
)');
CALL tessela_ddl('CREATE INDEX ix_comunicacao_item ON comunicacao (RITEM, RTIPO)');

-- The job titles a contact may hold at a company. A table: nothing else in the data model
-- records which oids are job titles; the applications keep this list.
CALL tessela_ddl('CREATE TABLE cargo_r (
  OID NUMBER(10) NOT NULL PRIMARY KEY,
  NOME VARCHAR2(100 CHAR)
)');

-- Usage sessions

CALL tessela_ddl('CREATE TABLE sessaodeuso (
  OID NUMBER(10) NOT NULL PRIMARY KEY,
  INICIO DATE,
  TERMINO DATE,
  SITUACAO NUMBER(5)
)');

CALL tessela_ddl('CREATE TABLE sessaoaplicativo (
  OID NUMBER(10) NOT NULL PRIMARY KEY,
  RSESSAODEUSO NUMBER(10),
  RAPLICATIVO NUMBER(10),
  RUSUARIO NUMBER(10),
  ESTACAO VARCHAR2(100 CHAR),
  INICIO DATE,
  TERMINO DATE
)');
CALL tessela_ddl('CREATE INDEX ix_sessaoaplicativo_estacao ON sessaoaplicativo (ESTACAO, RAPLICATIVO)');
CALL tessela_ddl('CREATE INDEX ix_sessaoaplicativo_sessao ON sessaoaplicativo (RSESSAODEUSO)');

-- Accounting accounts

-- An account is an item (its name, code and synthetic parent account, RESCOPO, live in
-- item); this table adds its hierarchical number.
CALL tessela_ddl('CREATE TABLE contacontabil (
  OID NUMBER(10) NOT NULL PRIMARY KEY,
  HIERARQUIANUMERO VARCHAR2(40 CHAR)
)');

-- Category 7 and source of value 7 stand for every category and every source.
CALL tessela_ddl('CREATE TABLE CONTAASSOCIADA (
  OID NUMBER(10) NOT NULL PRIMARY KEY,
  RPLANODECONTAS NUMBER(10),
  RITEM NUMBER(10),
  RFONTEDOVALOR NUMBER(10),
  RCATEGORIA NUMBER(10),
  RCONTACONTABIL NUMBER(10)
)');
CALL tessela_ddl('CREATE INDEX ix_contaassociada_item ON CONTAASSOCIADA (RITEM, RPLANODECONTAS)');

-- The live accounts, with the item columns they need. A view over contacontabil and item_r.
-- The lookups join it to the associations and name their columns without a table prefix, so
-- besides OID it carries none of the associations' columns (RPLANODECONTAS, RITEM,
-- RFONTEDOVALOR, RCATEGORIA, RCONTACONTABIL); RESCOPO is the account's, the synthetic account.
CREATE OR REPLACE VIEW CONTACONTABIL_R AS
  SELECT c.OID, i.NOME, i.CODIGO, i.RESCOPO, c.HIERARQUIANUMERO
  FROM contacontabil c
  INNER JOIN item_r i ON i.OID = c.OID;

-- The live associations (not in the recycle bin). A view over CONTAASSOCIADA; it has no
-- RESCOPO, which the lookups take from CONTACONTABIL_R.
CREATE OR REPLACE VIEW CONTAASSOCIADA_R AS
  SELECT a.OID, a.RPLANODECONTAS, a.RITEM, a.RFONTEDOVALOR, a.RCATEGORIA, a.RCONTACONTABIL
  FROM CONTAASSOCIADA a
  WHERE NOT EXISTS (SELECT 1 FROM excluido e WHERE e.OID = a.OID);

-- Menus and permissions

-- The option tree. A row inserted without an id takes the next value of VX_MENU_SEQ, so the
-- new option's id is VX_MENU_SEQ.CURRVAL on the same session. The sequence starts past the
-- reserved options 1 to 7 and never gives an id twice.
CALL tessela_ddl('CREATE TABLE VX_Menu (
  id NUMBER(10) NOT NULL PRIMARY KEY,
  Nome VARCHAR2(100 CHAR),
  Link VARCHAR2(500 CHAR),
  rEscopo NUMBER(10),
  rListadeObjetos NUMBER(10),
  Ordem NUMBER(5)
)');
CALL tessela_ddl('CREATE INDEX ix_vx_menu_escopo ON VX_Menu (rEscopo, Ordem)');
CALL tessela_ddl('CREATE SEQUENCE VX_MENU_SEQ START WITH 8 INCREMENT BY 1 MINVALUE 1 MAXVALUE 2147483647 NOCYCLE');

-- begin block
CREATE OR REPLACE TRIGGER vx_menu_id
BEFORE INSERT ON VX_Menu
FOR EACH ROW
WHEN (new.id IS NULL)
BEGIN
  SELECT VX_MENU_SEQ.NEXTVAL INTO :new.id FROM dual;
END;
-- end block

CALL tessela_ddl('CREATE TABLE usuario (
  OID NUMBER(10) NOT NULL PRIMARY KEY,
  LOGIN VARCHAR2(60 CHAR)
)');

-- ACESSO 0 refuses; any other value, NULL included, allows.
CALL tessela_ddl('CREATE TABLE permissao (
  RUSUARIO NUMBER(10) NOT NULL,
  RESCOPO NUMBER(10) NOT NULL,
  ACESSO NUMBER(5),
  PRIMARY KEY (RUSUARIO, RESCOPO)
)');

-- The object lists that menu options carry, each with the domain list it belongs to. A
-- table: the object lists are recorded nowhere else.
CALL tessela_ddl('CREATE TABLE listadeobjetos_r (
  OID NUMBER(10) NOT NULL PRIMARY KEY,
  RDOMINIO NUMBER(10),
  NOME VARCHAR2(100 CHAR)
)');

DROP PROCEDURE tessela_ddl;

-- Fixed rows

-- Item 1 holds the general value of every parameter and stands for everybody in permissions.
INSERT INTO item (OID, CID, NOME, RESCOPO, CRIADOPOR, CRIADOEM, ATUALIZADOPOR, ATUALIZADOEM, OBSERVACAO, CODIGO, EXCLUIDO)
  SELECT 1, 1, 'Todos', 7, 1, DATE '2000-01-01', 1, DATE '2000-01-01', 'Valores gerais dos parâmetros e permissões de todos os usuários', NULL, 0
  FROM dual
  WHERE NOT EXISTS (SELECT 1 FROM item WHERE OID = 1);

-- 1013 to 1016: the additive types (text, number, date, long text). 1000: every contact.
-- 1066: every address. 1121: the communication type that ties an item to its user.
-- 12493: the accounting associations of analytic accounts.
INSERT INTO categoria (OID, RSUPER, NOMEINTERNO)
  SELECT v.OID, NULL, v.NOMEINTERNO
  FROM (
    SELECT 1000 AS OID, 'CONTATO' AS NOMEINTERNO FROM dual UNION ALL
    SELECT 1013, 'TIPO_TEXTO' FROM dual UNION ALL
    SELECT 1014, 'TIPO_NUMERO' FROM dual UNION ALL
    SELECT 1015, 'TIPO_DATA' FROM dual UNION ALL
    SELECT 1016, 'TIPO_TEXTO_LONGO' FROM dual UNION ALL
    SELECT 1066, 'ENDERECO' FROM dual UNION ALL
    SELECT 1121, 'USUARIO_DO_ITEM' FROM dual UNION ALL
    SELECT 12493, 'CONTA_ANALITICA' FROM dual
  ) v
  WHERE NOT EXISTS (SELECT 1 FROM categoria c WHERE c.OID = v.OID);

-- Options 1 to 7 are reserved and cannot be deleted: 7 is the root, at the top of every
-- parent chain (no parent, so a menu of it never lists itself); 1 to 6 are the menus under it.
-- Their ids are given, so the trigger leaves them alone.
INSERT INTO VX_Menu (id, Nome, Link, rEscopo, rListadeObjetos, Ordem)
  SELECT v.id, v.Nome, NULL, v.rEscopo, NULL, v.Ordem
  FROM (
    SELECT 7 AS id, 'Menus' AS Nome, CAST(NULL AS NUMBER(10)) AS rEscopo, CAST(NULL AS NUMBER(5)) AS Ordem FROM dual UNION ALL
    SELECT 1, 'Menu principal', 7, 1 FROM dual UNION ALL
    SELECT 2, 'Menu 2', 7, 2 FROM dual UNION ALL
    SELECT 3, 'Menu 3', 7, 3 FROM dual UNION ALL
    SELECT 4, 'Menu 4', 7, 4 FROM dual UNION ALL
    SELECT 5, 'Menu 5', 7, 5 FROM dual UNION ALL
    SELECT 6, 'Menu 6', 7, 6 FROM dual
  ) v
  WHERE NOT EXISTS (SELECT 1 FROM VX_Menu m WHERE m.id = v.id);

COMMIT;

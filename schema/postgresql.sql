-- Loading: a statement ends at a line ending with ';' (that ';' is not sent); the lines between '-- begin block' and '-- end block' are one statement, sent as written.
--
-- Tessela data model on PostgreSQL: the same tables, keys, views and fixed rows as on SQLite.
-- Running the script again changes nothing. Names are unquoted, so they fold to lower case
-- and match the system's statements in any letter case.
-- Types: integer a 32-bit Long, smallint a 16-bit Integer, double precision a Double,
-- timestamp(0) a Date at second resolution, varchar/text a text.
-- References between rows are not declared as foreign keys: the record operations link the
-- oids their callers give without checking them, and the rows of a step stay when a later
-- step fails.

-- Texts compare as on SQL Server under a case-insensitive, accent-sensitive collation:
-- 'Todos' = 'todos', 'É' = 'é', 'é' <> 'e', ORDER BY ignores case. Keys, UNIQUE and indexes
-- on text columns follow it. Trailing blanks count for the collation: the statements compare
-- a text without them (rtrim), so the indexes for lookups by text are on rtrim(column).
CREATE COLLATION IF NOT EXISTS tessela_ci_as (provider = icu, locale = 'und-u-ks-level2', deterministic = false);

-- LIKE as SQL Server reads it, for a pattern known only when the statement runs (a parameter,
-- a column): % and _, [a-c] and [^a-c] classes, an optional escape character; case ignored,
-- accents and trailing blanks counted. The pattern becomes an anchored regular expression
-- matched under the deterministic ICU collation (the nondeterministic one refuses both).
-- begin block
CREATE OR REPLACE FUNCTION tessela_like(s text, p text, esc text DEFAULT NULL) RETURNS boolean
LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE AS $$
DECLARE
  pat text COLLATE "C" := lower(p COLLATE "und-x-icu");
  e text COLLATE "C" := lower(esc COLLATE "und-x-icu");
  special text COLLATE "C" := '([\x20-\x2f\x3a-\x40\x5b-\x60\x7b-\x7e])';
  re text COLLATE "C" := '^';
  c text COLLATE "C";
  members text COLLATE "C";
  body text COLLATE "C";
  i integer := 1;
  j integer;
  k integer;
BEGIN
  IF s IS NULL OR p IS NULL THEN
    RETURN NULL;
  END IF;
  WHILE i <= length(pat) LOOP
    c := substr(pat, i, 1);
    j := strpos(substr(pat, i + 1), ']');
    members := CASE WHEN j > 0 THEN substr(pat, i + 1, j - 1) END;
    IF c = e AND i < length(pat) THEN
      i := i + 1;
      re := re || regexp_replace(substr(pat, i, 1), special, '\\\1');
    ELSIF c = '%' THEN
      re := re || '.*';
    ELSIF c = '_' THEN
      re := re || '.';
    ELSIF c = '[' AND j > 0 AND members NOT IN ('', '^') THEN
      re := re || CASE WHEN left(members, 1) = '^' THEN '[^' ELSE '[' END;
      IF left(members, 1) = '^' THEN
        members := substr(members, 2);
      END IF;
      body := '';
      k := 1;
      WHILE k <= length(members) LOOP
        IF k + 2 <= length(members) AND substr(members, k + 1, 1) = '-' THEN
          body := body || regexp_replace(substr(members, k, 1), special, '\\\1') || '-' ||
                  regexp_replace(substr(members, k + 2, 1), special, '\\\1');
          k := k + 3;
        ELSE
          body := body || regexp_replace(substr(members, k, 1), special, '\\\1');
          k := k + 1;
        END IF;
      END LOOP;
      re := re || body || ']';
      i := i + j;
    ELSE
      re := re || regexp_replace(c, special, '\\\1');
    END IF;
    i := i + 1;
  END LOOP;
  RETURN lower(s COLLATE "und-x-icu") ~ (re || '$') COLLATE "und-x-icu";
END;
$$;
-- end block

-- Items and the recycle bin

CREATE TABLE IF NOT EXISTS item (
  oid integer NOT NULL PRIMARY KEY,
  cid integer,
  nome varchar(255) COLLATE tessela_ci_as,
  rescopo integer,
  criadopor integer,
  criadoem timestamp(0),
  atualizadopor integer,
  atualizadoem timestamp(0),
  observacao varchar(2000) COLLATE tessela_ci_as,
  codigo varchar(50) COLLATE tessela_ci_as,
  excluido smallint DEFAULT 0
);

-- One row per recorded deletion: an oid deleted twice has two rows, so oid is not a key.
CREATE TABLE IF NOT EXISTS excluido (
  oid integer,
  cid integer,
  nome varchar(255) COLLATE tessela_ci_as,
  codigo varchar(50) COLLATE tessela_ci_as,
  excluidopor integer,
  excluidoem timestamp(0),
  raplicativo integer
);
CREATE INDEX IF NOT EXISTS ix_excluido_oid ON excluido (oid);

-- Live items: not marked deleted and not in the recycle bin. A view, since it is item itself
-- seen through the deletions; a copy would drift from it.
CREATE OR REPLACE VIEW item_r AS
  SELECT i.oid, i.cid, i.nome, i.rescopo, i.criadopor, i.criadoem, i.atualizadopor,
         i.atualizadoem, i.observacao, i.codigo, i.excluido
  FROM item i
  WHERE COALESCE(i.excluido, 0) = 0
    AND NOT EXISTS (SELECT 1 FROM excluido e WHERE e.oid = i.oid);

-- One sequence of oids for every table. It starts above every fixed oid of this script (the
-- highest is 12493), stays within 32 bits and never cycles, so no value is handed out twice,
-- nor -1. nextval is atomic and outside transactions: concurrent callers never share a value.
CREATE SEQUENCE IF NOT EXISTS seq_oid AS integer START WITH 100000 MINVALUE 1 NO CYCLE;

-- atualoid(INOUT novooid): called as CALL atualoid(?) with an input-output parameter; the
-- value passed in is ignored.
-- begin block
CREATE OR REPLACE PROCEDURE atualoid(INOUT novooid integer DEFAULT NULL)
LANGUAGE plpgsql AS $$
BEGIN
  novooid := nextval('seq_oid');
END;
$$;
-- end block

-- The same allocation as a function, for callers that use {? = call proximooid()}.
CREATE OR REPLACE FUNCTION proximooid() RETURNS integer LANGUAGE sql VOLATILE AS $$ SELECT nextval('seq_oid')::integer $$;

-- Categories, additives and labels

CREATE TABLE IF NOT EXISTS categoria (
  oid integer NOT NULL PRIMARY KEY,
  rsuper integer,
  nomeinterno varchar(100) COLLATE tessela_ci_as
);
-- Not unique: a parameter lookup must fail, not pick one, when a name is found twice.
CREATE INDEX IF NOT EXISTS ix_categoria_nomeinterno ON categoria (rtrim(nomeinterno));
CREATE INDEX IF NOT EXISTS ix_categoria_rsuper ON categoria (rsuper);

CREATE TABLE IF NOT EXISTS dadoadicional (
  oid integer NOT NULL PRIMARY KEY,
  rtipo integer
);
CREATE INDEX IF NOT EXISTS ix_dadoadicional_rtipo ON dadoadicional (rtipo);

CREATE TABLE IF NOT EXISTS aditivo (
  oid integer NOT NULL PRIMARY KEY,
  ritem integer,
  rdefinicao integer,
  svalor varchar(255) COLLATE tessela_ci_as,
  nvalor double precision,
  dtvalor timestamp(0),
  lsvalor text COLLATE tessela_ci_as
);
CREATE INDEX IF NOT EXISTS ix_aditivo_item ON aditivo (ritem, rdefinicao);

CREATE TABLE IF NOT EXISTS rotulo (
  raplicativo integer NOT NULL,
  controle varchar(100) COLLATE tessela_ci_as NOT NULL,
  valor varchar(255) COLLATE tessela_ci_as,
  PRIMARY KEY (raplicativo, controle)
);

-- Groupings, classifications and numbering

CREATE TABLE IF NOT EXISTS agrupamento (
  oid integer NOT NULL PRIMARY KEY,
  rpapel integer,
  rgrupo integer,
  ritem integer
);
CREATE INDEX IF NOT EXISTS ix_agrupamento_item ON agrupamento (ritem, rgrupo);
CREATE INDEX IF NOT EXISTS ix_agrupamento_grupo ON agrupamento (rgrupo);

CREATE TABLE IF NOT EXISTS classificacao (
  oid integer NOT NULL PRIMARY KEY,
  ritem integer,
  rcategoria integer
);
CREATE INDEX IF NOT EXISTS ix_classificacao_item ON classificacao (ritem);
CREATE INDEX IF NOT EXISTS ix_classificacao_categoria ON classificacao (rcategoria);

-- One row per number issued: descricao is '##' + code + '##' + number, so a code may have up
-- to 80 characters. Its uniqueness is what makes a concurrent caller skip a taken number.
CREATE TABLE IF NOT EXISTS chaveunica (
  oid integer NOT NULL PRIMARY KEY,
  descricao varchar(100) COLLATE tessela_ci_as NOT NULL UNIQUE
);
CREATE INDEX IF NOT EXISTS ix_chaveunica_descricao ON chaveunica (rtrim(descricao));

-- Contacts, addresses and communications

CREATE TABLE IF NOT EXISTS pessoa (
  oid integer NOT NULL PRIMARY KEY,
  razaosocial varchar(255) COLLATE tessela_ci_as,
  identificador varchar(30) COLLATE tessela_ci_as
);

CREATE TABLE IF NOT EXISTS pessoafisica (
  oid integer NOT NULL PRIMARY KEY
);

-- rua, complemento and numero together with two blanks fit the address item's nome.
CREATE TABLE IF NOT EXISTS endereco (
  oid integer NOT NULL PRIMARY KEY,
  ritem integer,
  rcidade integer,
  cep varchar(15) COLLATE tessela_ci_as,
  bairro varchar(60) COLLATE tessela_ci_as,
  rua varchar(120) COLLATE tessela_ci_as,
  numero varchar(20) COLLATE tessela_ci_as,
  complemento varchar(60) COLLATE tessela_ci_as,
  referencia varchar(255) COLLATE tessela_ci_as
);
CREATE INDEX IF NOT EXISTS ix_endereco_item ON endereco (ritem);

-- rendereco is the oid of an address, or of a user for the type 1121.
CREATE TABLE IF NOT EXISTS comunicacao (
  oid integer NOT NULL PRIMARY KEY,
  ritem integer,
  rtipo integer,
  rendereco integer,
  valor varchar(255) COLLATE tessela_ci_as
);
CREATE INDEX IF NOT EXISTS ix_comunicacao_item ON comunicacao (ritem, rtipo);

-- The job titles a contact may hold at a company. A table: nothing else in the data model
-- records which oids are job titles; the applications keep this list.
CREATE TABLE IF NOT EXISTS cargo_r (
  oid integer NOT NULL PRIMARY KEY,
  nome varchar(100) COLLATE tessela_ci_as
);

-- Usage sessions

CREATE TABLE IF NOT EXISTS sessaodeuso (
  oid integer NOT NULL PRIMARY KEY,
  inicio timestamp(0),
  termino timestamp(0),
  situacao smallint
);

CREATE TABLE IF NOT EXISTS sessaoaplicativo (
  oid integer NOT NULL PRIMARY KEY,
  rsessaodeuso integer,
  raplicativo integer,
  rusuario integer,
  estacao varchar(100) COLLATE tessela_ci_as,
  inicio timestamp(0),
  termino timestamp(0)
);
CREATE INDEX IF NOT EXISTS ix_sessaoaplicativo_estacao ON sessaoaplicativo (rtrim(estacao), raplicativo);
CREATE INDEX IF NOT EXISTS ix_sessaoaplicativo_sessao ON sessaoaplicativo (rsessaodeuso);

-- Accounting accounts

-- An account is an item (its name, code and synthetic parent account, rescopo, live in
-- item); this table adds its hierarchical number.
CREATE TABLE IF NOT EXISTS contacontabil (
  oid integer NOT NULL PRIMARY KEY,
  hierarquianumero varchar(40) COLLATE tessela_ci_as
);

-- Category 7 and source of value 7 stand for every category and every source.
CREATE TABLE IF NOT EXISTS CONTAASSOCIADA (
  oid integer NOT NULL PRIMARY KEY,
  rplanodecontas integer,
  ritem integer,
  rfontedovalor integer,
  rcategoria integer,
  rcontacontabil integer
);
CREATE INDEX IF NOT EXISTS ix_contaassociada_item ON CONTAASSOCIADA (ritem, rplanodecontas);

-- The live accounts, with the item columns they need. A view over contacontabil and item_r.
-- The lookups join it to the associations and name their columns without a table prefix, so
-- besides oid it carries none of the associations' columns (rplanodecontas, ritem,
-- rfontedovalor, rcategoria, rcontacontabil); rescopo is the account's, the synthetic account.
CREATE OR REPLACE VIEW CONTACONTABIL_R AS
  SELECT c.oid, i.nome, i.codigo, i.rescopo, c.hierarquianumero
  FROM contacontabil c
  INNER JOIN item_r i ON i.oid = c.oid;

-- The live associations (not in the recycle bin). A view over CONTAASSOCIADA; it has no
-- rescopo, which the lookups take from CONTACONTABIL_R.
CREATE OR REPLACE VIEW CONTAASSOCIADA_R AS
  SELECT a.oid, a.rplanodecontas, a.ritem, a.rfontedovalor, a.rcategoria, a.rcontacontabil
  FROM CONTAASSOCIADA a
  WHERE NOT EXISTS (SELECT 1 FROM excluido e WHERE e.oid = a.oid);

-- Menus and permissions

-- The option tree; id is an identity that never gives an id twice.
CREATE TABLE IF NOT EXISTS VX_Menu (
  id integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  Nome varchar(100) COLLATE tessela_ci_as,
  Link varchar(500) COLLATE tessela_ci_as,
  rEscopo integer,
  rListadeObjetos integer,
  Ordem smallint
);
-- NULLS FIRST as the menu's ORDER BY Ordem sorts them (below every value, as SQL Server).
CREATE INDEX IF NOT EXISTS ix_vx_menu_escopo ON VX_Menu (rEscopo, Ordem NULLS FIRST);

-- @@IDENTITY and SCOPE_IDENTITY() read the last identity this session inserted, which this
-- trigger notes (lastval() would also see the oids that atualoid takes). The dialect's
-- statements that make a table with an IDENTITY column add the same trigger.
CREATE OR REPLACE FUNCTION tessela_identity_noted() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN PERFORM set_config(''tessela.identity'', to_jsonb(NEW) ->> TG_ARGV[0], false); RETURN NULL; END';
CREATE OR REPLACE TRIGGER tessela_identity AFTER INSERT ON VX_Menu FOR EACH ROW EXECUTE FUNCTION tessela_identity_noted('id');

CREATE TABLE IF NOT EXISTS usuario (
  oid integer NOT NULL PRIMARY KEY,
  login varchar(60) COLLATE tessela_ci_as
);

-- acesso 0 refuses; any other value, NULL included, allows.
CREATE TABLE IF NOT EXISTS permissao (
  rusuario integer NOT NULL,
  rescopo integer NOT NULL,
  acesso smallint,
  PRIMARY KEY (rusuario, rescopo)
);

-- The object lists that menu options carry, each with the domain list it belongs to. A
-- table: the object lists are recorded nowhere else.
CREATE TABLE IF NOT EXISTS listadeobjetos_r (
  oid integer NOT NULL PRIMARY KEY,
  rdominio integer,
  nome varchar(100) COLLATE tessela_ci_as
);

-- Fixed rows

-- Item 1 holds the general value of every parameter and stands for everybody in permissions.
INSERT INTO item (oid, cid, nome, rescopo, criadopor, criadoem, atualizadopor, atualizadoem, observacao, codigo, excluido)
  VALUES (1, 1, 'Todos', 7, 1, TIMESTAMP '2000-01-01 00:00:00', 1, TIMESTAMP '2000-01-01 00:00:00', 'Valores gerais dos parâmetros e permissões de todos os usuários', '', 0)
  ON CONFLICT DO NOTHING;

-- 1013 to 1016: the additive types (text, number, date, long text). 1000: every contact.
-- 1066: every address. 1121: the communication type that ties an item to its user.
-- 12493: the accounting associations of analytic accounts.
INSERT INTO categoria (oid, rsuper, nomeinterno) VALUES
  (1000, NULL, 'CONTATO'),
  (1013, NULL, 'TIPO_TEXTO'),
  (1014, NULL, 'TIPO_NUMERO'),
  (1015, NULL, 'TIPO_DATA'),
  (1016, NULL, 'TIPO_TEXTO_LONGO'),
  (1066, NULL, 'ENDERECO'),
  (1121, NULL, 'USUARIO_DO_ITEM'),
  (12493, NULL, 'CONTA_ANALITICA')
  ON CONFLICT DO NOTHING;

-- Options 1 to 7 are reserved and cannot be deleted: 7 is the root, at the top of every
-- parent chain (no parent, so a menu of it never lists itself); 1 to 6 are the menus under it.
INSERT INTO VX_Menu (id, Nome, Link, rEscopo, rListadeObjetos, Ordem) VALUES
  (7, 'Menus', NULL, NULL, NULL, NULL),
  (1, 'Menu principal', NULL, 7, NULL, 1),
  (2, 'Menu 2', NULL, 7, NULL, 2),
  (3, 'Menu 3', NULL, 7, NULL, 3),
  (4, 'Menu 4', NULL, 7, NULL, 4),
  (5, 'Menu 5', NULL, 7, NULL, 5),
  (6, 'Menu 6', NULL, 7, NULL, 6)
  ON CONFLICT DO NOTHING;

-- The fixed rows took their ids explicitly: move the identity past every id in the table, and
-- never back, so that the next option gets a fresh id.
-- begin block
DO $$
DECLARE
  seq text COLLATE tessela_ci_as := pg_get_serial_sequence('vx_menu', 'id');
BEGIN
  PERFORM setval(seq, GREATEST(7, (SELECT COALESCE(max(id), 0) FROM VX_Menu),
                               COALESCE(pg_sequence_last_value(seq::regclass), 0)));
END;
$$;
-- end block

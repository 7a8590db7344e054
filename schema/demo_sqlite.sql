-- Demonstration data for the sample site (`tessela site`), loaded once into a new SQLite
-- database after the schema. Oids 20000 to 21999 stay below the first oid the sequence
-- hands out (100000), so the site's own records never collide with these rows.
--
-- Class identifiers (item.CID) used here besides the system's own (45 contact, 26 address):
-- 10 user, 11 group, 30 city, 40 company, 50 application, 60 chart of accounts, 61 account.

-- Users, their group and the applications whose use is recorded

INSERT INTO item (OID, CID, NOME, RESCOPO, CRIADOPOR, CRIADOEM, EXCLUIDO) VALUES
  (20001, 10, 'Ana Souza', 7, 1, '2024-01-15 09:00:00', 0),
  (20002, 10, 'Bruno Lima', 7, 1, '2024-01-15 09:00:00', 0),
  (20010, 11, 'Equipe financeira', 7, 1, '2024-01-15 09:00:00', 0),
  (20020, 50, 'Vendas', 7, 1, '2024-01-15 09:00:00', 0),
  (20021, 50, 'Estoque', 7, 1, '2024-01-15 09:00:00', 0),
  (20022, 50, 'Contabilidade', 7, 1, '2024-01-15 09:00:00', 0);

INSERT INTO usuario (OID, LOGIN) VALUES (20001, 'ana'), (20002, 'bruno');

-- Ana belongs to the finance team.
INSERT INTO agrupamento (OID, RPAPEL, RGRUPO, RITEM) VALUES (20050, 7, 20010, 20001);

-- Object lists and who may use them: everybody is refused the finance and administration
-- lists; the finance team may use the first, Ana the second; Bruno alone is refused the
-- management reports.
INSERT INTO listadeobjetos_r (OID, RDOMINIO, NOME) VALUES
  (21000, NULL, 'Sistema'),
  (21001, 21000, 'Cadastros'),
  (21002, 21000, 'Financeiro'),
  (21003, 21000, 'Relatórios gerenciais'),
  (21004, 21000, 'Administração');

INSERT INTO permissao (RUSUARIO, RESCOPO, ACESSO) VALUES
  (1, 21002, 0),
  (20010, 21002, 1),
  (1, 21004, 0),
  (20001, 21004, 1),
  (20002, 21003, 0);

-- The main menu (option 1): six entries, their sub-menus and a third level.

INSERT INTO VX_Menu (id, Nome, Link, rEscopo, rListadeObjetos, Ordem) VALUES
  (100, 'Cadastros', NULL, 1, 21001, 1),
  (101, 'Financeiro', NULL, 1, 21002, 2),
  (102, 'Relatórios', NULL, 1, NULL, 3),
  (103, 'Ferramentas', NULL, 1, NULL, 4),
  (104, 'Administração', NULL, 1, 21004, 5),
  (105, 'Ajuda', NULL, 1, NULL, 6),

  (110, 'Contatos', '/contatos', 100, NULL, 1),
  (111, 'Endereços', NULL, 100, NULL, 2),
  (112, 'Produtos', NULL, 100, NULL, 3),
  (113, 'Empresas', '/menu?escolha=113', 100, NULL, 4),
  (120, 'Contas a pagar', '/menu?escolha=120', 101, NULL, 1),
  (121, 'Contas a receber', '/menu?escolha=121', 101, NULL, 2),
  (122, 'Plano de contas', NULL, 101, NULL, 3),
  (130, 'Vendas do mês', '/menu?escolha=130', 102, NULL, 1),
  (131, 'Estoque', '/menu?escolha=131', 102, NULL, 2),
  (132, 'Relatórios gerenciais', NULL, 102, 21003, 3),
  (140, 'Árvore de pastas', '/arvore', 103, NULL, 1),
  (141, 'Calendário', '/calendario', 103, NULL, 2),
  (142, 'Código de barras', '/codigo-de-barras', 103, NULL, 3),
  (143, 'Sessões de uso', '/sessoes', 103, NULL, 4),
  (150, 'Usuários', '/menu?escolha=150', 104, NULL, 1),
  (151, 'Permissões', '/menu?escolha=151', 104, NULL, 2),
  (152, 'Página de erro', '/erro', 104, NULL, 3),
  (160, 'Sobre o Tessela', '/', 105, NULL, 1),
  (161, 'Manual', '/menu?escolha=161', 105, NULL, 2),

  (170, 'Cidades', '/menu?escolha=170', 111, NULL, 1),
  (171, 'Bairros', '/menu?escolha=171', 111, NULL, 2),
  (172, 'Categorias', '/menu?escolha=172', 112, NULL, 1),
  (173, 'Itens', '/menu?escolha=173', 112, NULL, 2),
  (174, 'Aditivos', '/menu?escolha=174', 112, NULL, 3),
  (175, 'Contas contábeis', '/menu?escolha=175', 122, NULL, 1),
  (176, 'Associações', '/menu?escolha=176', 122, NULL, 2),
  (177, 'Margem por produto', '/menu?escolha=177', 132, NULL, 1),
  (178, 'Fluxo de caixa', '/menu?escolha=178', 132, NULL, 2);

-- Companies, cities, job titles, contacts and addresses, as the contact and address
-- operations record them: an item, its own rows, its classification and its grouping.

INSERT INTO item (OID, CID, NOME, RESCOPO, CRIADOPOR, CRIADOEM, EXCLUIDO) VALUES
  (20100, 40, 'Tessela Comércio Ltda', 7, 1, '2024-01-15 09:00:00', 0),
  (20101, 40, 'Padaria Pão Quente', 7, 1, '2024-01-15 09:00:00', 0),
  (20150, 30, 'São Paulo', 7, 1, '2024-01-15 09:00:00', 0),
  (20151, 30, 'Belo Horizonte', 7, 1, '2024-01-15 09:00:00', 0),
  (20300, 45, 'Maria da Silva', 7, 1, '2024-01-15 09:00:00', 0),
  (20301, 45, 'João Pereira', 7, 1, '2024-01-15 09:00:00', 0),
  (20302, 45, 'Conceição Araújo', 7, 1, '2024-01-15 09:00:00', 0),
  (20600, 26, 'Rua Augusta  1500', 7, 1, '2024-01-15 09:00:00', 0),
  (20601, 26, 'Avenida Afonso Pena sala 3 210', 7, 1, '2024-01-15 09:00:00', 0);

INSERT INTO cargo_r (OID, NOME) VALUES (20200, 'Gerente'), (20201, 'Vendedor'), (20202, 'Contador');

INSERT INTO pessoa (OID, RAZAOSOCIAL, IDENTIFICADOR) VALUES
  (20300, '', NULL), (20301, '', NULL), (20302, '', NULL);
INSERT INTO pessoafisica (OID) VALUES (20300), (20301), (20302);

INSERT INTO classificacao (OID, RITEM, RCATEGORIA) VALUES
  (20400, 20300, 1000), (20401, 20301, 1000), (20402, 20302, 1000),
  (20450, 20600, 1066), (20451, 20601, 1066);

INSERT INTO agrupamento (OID, RPAPEL, RGRUPO, RITEM) VALUES
  (20500, 20200, 20100, 20300),
  (20501, 20201, 20100, 20301),
  (20502, 20202, 20101, 20302);

INSERT INTO endereco (OID, RITEM, RCIDADE, CEP, BAIRRO, RUA, NUMERO, COMPLEMENTO, REFERENCIA) VALUES
  (20600, 20100, 20150, '01305-100', 'Consolação', 'Rua Augusta', '1500', '', 'Perto do metrô'),
  (20601, 20101, 20151, '30130-000', 'Centro', 'Avenida Afonso Pena', '210', 'sala 3', '');

INSERT INTO categoria (OID, RSUPER, NOMEINTERNO) VALUES (20710, NULL, 'TELEFONE');
INSERT INTO comunicacao (OID, RITEM, RTIPO, RENDERECO, VALOR) VALUES
  (20700, 20300, 20710, 20600, '(11) 3000-1000');

-- A chart of accounts: a synthetic account with three analytic ones, and the accounts the
-- two companies are associated with (every source of value; the analytic category 12493).

INSERT INTO item (OID, CID, NOME, RESCOPO, CRIADOPOR, CRIADOEM, EXCLUIDO) VALUES
  (20900, 60, 'Plano de contas padrão', 7, 1, '2024-01-15 09:00:00', 0),
  (20910, 61, 'Ativo circulante', 7, 1, '2024-01-15 09:00:00', 0),
  (20911, 61, 'Caixa', 20910, 1, '2024-01-15 09:00:00', 0),
  (20912, 61, 'Bancos', 20910, 1, '2024-01-15 09:00:00', 0),
  (20913, 61, 'Clientes', 20910, 1, '2024-01-15 09:00:00', 0);

INSERT INTO contacontabil (OID, HIERARQUIANUMERO) VALUES
  (20910, '1.1'), (20911, '1.1.01'), (20912, '1.1.02'), (20913, '1.1.03');

INSERT INTO CONTAASSOCIADA (OID, RPLANODECONTAS, RITEM, RFONTEDOVALOR, RCATEGORIA, RCONTACONTABIL) VALUES
  (20950, 20900, 20100, 7, 7, 20911),
  (20951, 20900, 20100, 7, 12493, 20912),
  (20952, 20900, 20101, 7, 12493, 20913);

-- The seed of the dialect corpus, in the SQL Server dialect: a small shop's customers,
-- products, orders and order lines, and a table of notes for the identity cases.
-- Dates are ODBC escapes, read the same under every session language. Running it again
-- gives the same rows (the identities start again at 1).
DROP TABLE IF EXISTS Itens;
DROP TABLE IF EXISTS Pedidos;
DROP TABLE IF EXISTS Produtos;
DROP TABLE IF EXISTS Clientes;
DROP TABLE IF EXISTS Notas;

CREATE TABLE Clientes (
  Id int NOT NULL PRIMARY KEY,
  Nome nvarchar(60) NOT NULL,
  Codigo nvarchar(10) NULL,
  Cidade nvarchar(40) NULL,
  Cadastro datetime NULL,
  Limite decimal(10, 2) NULL
);
INSERT INTO Clientes VALUES (1, N'Ana Souza', N'7', N'São Paulo', { ts '2023-01-15 09:00:00' }, 1500.00);
INSERT INTO Clientes VALUES (2, N'bruno lima', N'12', N'Campinas', { ts '2023-06-01 00:00:00' }, 800.50);
INSERT INTO Clientes VALUES (3, N'Álvaro Araújo', N'A3', N'são paulo', { ts '2024-02-29 18:30:00' }, NULL);
INSERT INTO Clientes VALUES (4, N'Conceição Dias', NULL, N'Recife', NULL, 2000.00);
INSERT INTO Clientes VALUES (5, N'Todos', N'05', N'Brasília', { ts '2024-03-05 00:00:00' }, 0.00);
INSERT INTO Clientes VALUES (6, N'Édson Melo ', N'100', N'Recife', { ts '2024-03-19 08:15:00' }, 300.00);
INSERT INTO Clientes VALUES (7, N'joão Pereira', N'_x1', N'Curitiba', { ts '2024-05-03 00:00:00' }, 950.00);
INSERT INTO Clientes VALUES (8, N'Maria_Silva', N'9%', N'Belém', { ts '2024-03-20 14:00:00' }, 120.00);

CREATE TABLE Produtos (
  Id int NOT NULL PRIMARY KEY,
  Nome nvarchar(60) NOT NULL,
  Categoria nvarchar(30) NULL,
  Preco decimal(10, 2) NOT NULL,
  Estoque int NULL,
  Ordem int NULL
);
INSERT INTO Produtos VALUES (1, N'Caneta azul', N'Papelaria', 2.50, 100, 2);
INSERT INTO Produtos VALUES (2, N'caderno', N'Papelaria', 15.90, 40, 1);
INSERT INTO Produtos VALUES (3, N'Açúcar', N'Mercearia', 4.75, 0, NULL);
INSERT INTO Produtos VALUES (4, N'Café', N'Mercearia', 18.00, 25, 3);
INSERT INTO Produtos VALUES (5, N'cafe', N'mercearia', 12.00, 10, NULL);
INSERT INTO Produtos VALUES (6, N'Lápis', NULL, 1.20, 300, 4);
INSERT INTO Produtos VALUES (7, N'Borracha', N'Papelaria', 0.99, NULL, 5);
INSERT INTO Produtos VALUES (8, N'maçã', N'Hortifruti', 7.00, 12, 6);

CREATE TABLE Pedidos (
  Id int IDENTITY(1, 1) NOT NULL PRIMARY KEY,
  ClienteId int NOT NULL,
  Emissao datetime2(0) NOT NULL,
  Vencimento datetime NULL,
  Total decimal(10, 2) NOT NULL,
  Situacao nvarchar(20) NOT NULL
);
INSERT INTO Pedidos (ClienteId, Emissao, Vencimento, Total, Situacao) VALUES (1, { ts '2024-01-10 10:00:00' }, { ts '2024-02-10 00:00:00' }, 150.00, N'Pago');
INSERT INTO Pedidos (ClienteId, Emissao, Vencimento, Total, Situacao) VALUES (2, { ts '2024-02-05 15:30:00' }, { ts '2024-03-05 00:00:00' }, 80.50, N'pago');
INSERT INTO Pedidos (ClienteId, Emissao, Vencimento, Total, Situacao) VALUES (1, { ts '2024-03-01 09:00:00' }, { ts '2024-03-31 00:00:00' }, 300.00, N'Aberto');
INSERT INTO Pedidos (ClienteId, Emissao, Vencimento, Total, Situacao) VALUES (3, { ts '2024-03-05 11:45:00' }, NULL, 45.25, N'Cancelado');
INSERT INTO Pedidos (ClienteId, Emissao, Vencimento, Total, Situacao) VALUES (5, { ts '2024-03-15 08:00:00' }, { ts '2024-04-15 00:00:00' }, 1200.00, N'Aberto');
INSERT INTO Pedidos (ClienteId, Emissao, Vencimento, Total, Situacao) VALUES (6, { ts '2024-03-19 17:20:00' }, { ts '2024-04-19 00:00:00' }, 19.90, N'aberto ');
INSERT INTO Pedidos (ClienteId, Emissao, Vencimento, Total, Situacao) VALUES (7, { ts '2024-05-03 10:00:00' }, { ts '2024-06-03 00:00:00' }, 500.00, N'Pago');
INSERT INTO Pedidos (ClienteId, Emissao, Vencimento, Total, Situacao) VALUES (1, { ts '2024-03-20 09:00:00' }, NULL, 60.00, N'Aberto');

CREATE TABLE Itens (
  PedidoId int NOT NULL,
  ProdutoId int NOT NULL,
  Qtd int NOT NULL,
  PrecoUnit decimal(10, 2) NOT NULL
);
INSERT INTO Itens VALUES (1, 1, 10, 2.50);
INSERT INTO Itens VALUES (1, 2, 5, 15.90);
INSERT INTO Itens VALUES (1, 4, 2, 18.00);
INSERT INTO Itens VALUES (2, 3, 4, 4.75);
INSERT INTO Itens VALUES (2, 6, 10, 1.20);
INSERT INTO Itens VALUES (3, 4, 10, 18.00);
INSERT INTO Itens VALUES (3, 8, 3, 7.00);
INSERT INTO Itens VALUES (5, 2, 20, 15.90);
INSERT INTO Itens VALUES (7, 1, 100, 2.50);
INSERT INTO Itens VALUES (8, 5, 5, 12.00);

CREATE TABLE Notas (
  Id int IDENTITY(1, 1) NOT NULL PRIMARY KEY,
  Texto nvarchar(100) NULL
);
INSERT INTO Notas (Texto) VALUES (N'primeira');
INSERT INTO Notas (Texto) VALUES (N'segunda');

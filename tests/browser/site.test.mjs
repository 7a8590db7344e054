// The sample site in a real browser: `tessela site` on a fresh SQLite file, Debian's
// chromium driven by playwright-core. Every page is saved as a PNG under the screenshots
// folder.
//
//   TESSELA_TOOL=build/tessela node --test tests/browser/
//
// TESSELA_TOOL is the tool (default build/tessela), TESSELA_SCREENSHOTS the folder for the
// pictures (default build/screenshots), CHROMIUM the browser (default: chromium on PATH).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const tool = path.resolve(process.env.TESSELA_TOOL || path.join(root, 'build/tessela'));
const shots = path.resolve(process.env.TESSELA_SCREENSHOTS || path.join(root, 'build/screenshots'));
const browserPath = process.env.CHROMIUM ||
  execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();

const MONTHS = ['janeiro', 'fevereiro', 'março', 'abril', 'maio', 'junho', 'julho', 'agosto',
  'setembro', 'outubro', 'novembro', 'dezembro'];

let work, site, base, browser;
let siteOutput = '';

// Starts the site on a free port and resolves with its address once it prints it.
function startSite() {
  return new Promise((resolve, reject) => {
    const db = path.join(work, 'site.db');
    site = spawn(tool, ['site', '--port', '0', '--db', db, '--log', path.join(work, 'site.log')],
      { cwd: work, stdio: ['ignore', 'pipe', 'pipe'] });
    const timer = setTimeout(() => reject(new Error('the site printed no address:\n' + siteOutput)), 20000);
    const read = (chunk) => {
      siteOutput += chunk;
      const m = /http:\/\/127\.0\.0\.1:(\d+)\//.exec(siteOutput);
      if (m) { clearTimeout(timer); resolve(m[0].replace(/\/$/, '')); }
    };
    site.stdout.setEncoding('utf8').on('data', read);
    site.stderr.setEncoding('utf8').on('data', read);
    site.on('exit', (code) => reject(new Error(`the site ended (${code}):\n${siteOutput}`)));
  });
}

before(async () => {
  work = mkdtempSync(path.join(tmpdir(), 'tessela-site-'));
  mkdirSync(shots, { recursive: true });
  base = await startSite();
  const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await chromium.launch({ executablePath: browserPath, args, headless: true });
});

after(async () => {
  if (browser) await browser.close();
  if (site && site.exitCode === null) {
    const ended = new Promise((resolve) => site.once('exit', (code) => resolve(code)));
    site.kill('SIGTERM');
    const code = await ended;
    // A graceful stop: the server finishes and says so.
    assert.equal(code, 0, siteOutput);
    assert.match(siteOutput, /Site parado\./);
  }
  if (work) rmSync(work, { recursive: true, force: true });
});

// A fresh browser context (its own cookies: its own session) with a page that fails the
// test on any script error.
async function openPage(t) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 720 }, locale: 'pt-BR' });
  const page = await context.newPage();
  page.setDefaultTimeout(10000);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  t.after(async () => {
    await context.close();
    assert.deepEqual(errors, [], 'script errors on the page');
  });
  return page;
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(shots, name + '.png'), fullPage: true });
}

const topEntries = (page) => page.locator('#HM_Array1 > .hm-item');

test('the menu shows the signed-in user\'s options and opens sub-menus', async (t) => {
  const page = await openPage(t);
  await page.goto(base + '/menu');
  // The first demo user may use every option.
  await assert.doesNotReject(topEntries(page).first().waitFor());
  const ana = (await topEntries(page).allInnerTexts()).map((s) => s.replace(/\|/g, '').trim());
  assert.deepEqual(ana, ['Cadastros', 'Financeiro', 'Relatórios', 'Ferramentas', 'Administração', 'Ajuda']);
  await topEntries(page).filter({ hasText: 'Relatórios' }).hover();
  await page.getByRole('menuitem', { name: 'Relatórios gerenciais' }).waitFor();

  // The second one is refused the finance and administration lists and the management
  // reports.
  await page.getByRole('button', { name: 'Bruno Lima' }).click();
  await page.waitForURL(base + '/menu');
  await page.getByText('Agora você navega como Bruno Lima.').waitFor();
  const bruno = (await topEntries(page).allInnerTexts()).map((s) => s.replace(/\|/g, '').trim());
  assert.deepEqual(bruno, ['Cadastros', 'Relatórios', 'Ferramentas', 'Ajuda']);

  await topEntries(page).filter({ hasText: 'Relatórios' }).hover();
  const reports = page.locator('#HM_Array1_2');
  await reports.waitFor();
  assert.deepEqual(await reports.locator('.hm-label').allInnerTexts(), ['Vendas do mês', 'Estoque']);

  // Three levels: Cadastros, then Produtos, then its options.
  await topEntries(page).filter({ hasText: 'Cadastros' }).hover();
  await page.getByRole('menuitem', { name: 'Produtos' }).hover();
  await page.getByRole('menuitem', { name: 'Categorias' }).waitFor();
  assert.equal(await page.locator('#HM_Array1_2').count(), 0, 'the other sub-menu closed');
  await shot(page, 'menu');

  // A click on an entry with a sub-menu opens it too; a link goes where it leads.
  await page.mouse.move(1000, 600);
  await page.locator('#HM_Array1_1').waitFor({ state: 'detached' });
  await topEntries(page).filter({ hasText: 'Ferramentas' }).click();
  await page.getByRole('menuitem', { name: 'Código de barras' }).click();
  await page.waitForURL(base + '/codigo-de-barras');
});

test('the folder tree opens and closes folders', async (t) => {
  const page = await openPage(t);
  await page.goto(base + '/arvore');
  const contatos = page.locator('.ft-doc', { hasText: 'Contatos' });
  await page.locator('.ft-folder', { hasText: 'Cadastros' }).waitFor();
  assert.equal(await contatos.isVisible(), false, 'closed at first');

  await page.locator('.ft-folder', { hasText: 'Cadastros' }).click();
  await contatos.waitFor();
  assert.equal(await contatos.locator('a').getAttribute('href'), '/contatos');
  await page.locator('.ft-folder', { hasText: 'Produtos' }).click();
  await page.locator('.ft-doc', { hasText: 'Categorias' }).waitFor();

  // Labels that the page escaped arrive as the text they were.
  await page.locator('.ft-folder', { hasText: 'Documentos' }).click();
  await page.locator('.ft-doc').filter({ hasText: 'Notas d\'água & <rascunho>' }).waitFor();
  await page.locator('.ft-doc').filter({ hasText: 'Caminho C:\\dados\\"novo"' }).waitFor();
  await page.locator('.ft-doc b.novo').waitFor();
  await shot(page, 'arvore');

  await page.locator('.ft-folder', { hasText: 'Cadastros' }).click();
  await contatos.waitFor({ state: 'hidden' });
  // The open folders are kept for the next visit in this tab.
  await page.reload();
  await page.locator('.ft-doc', { hasText: 'Notas d' }).waitFor();
  assert.equal(await contatos.isVisible(), false);
});

test('the calendar moves to the next month keeping campo and fills the field', async (t) => {
  const page = await openPage(t);
  await page.goto(base + '/calendario');
  await page.locator('button[data-campo="pagamento"]').click();
  const frameElement = page.locator('#quadro-calendario');
  await frameElement.waitFor();
  const frame = page.frameLocator('#quadro-calendario');

  const today = new Date();
  const next = new Date(today.getFullYear(), today.getMonth() + 1, 1);
  await frame.locator('td.nav', { hasText: `${MONTHS[today.getMonth()]} / ${today.getFullYear()}` }).waitFor();
  await frame.locator('a.nav', { hasText: '>>' }).click();
  await frame.locator('td.nav', { hasText: `${MONTHS[next.getMonth()]} / ${next.getFullYear()}` }).waitFor();
  const url = new URL(await frameElement.evaluate((f) => f.contentWindow.location.href));
  assert.equal(url.pathname, '/calendario/mes');
  assert.equal(url.searchParams.get('campo'), 'pagamento');
  await shot(page, 'calendario');

  // The day links are javascript: addresses, which the browser runs a moment after the click.
  await frame.locator('a', { hasText: /^15$/ }).click();
  await page.waitForFunction(() => document.getElementById('pagamento').value !== '');
  const mm = String(next.getMonth() + 1).padStart(2, '0');
  assert.equal(await page.locator('#pagamento').inputValue(), `15/${mm}/${next.getFullYear()}`);
  assert.equal(await page.locator('#entrega').inputValue(), '');
  await frameElement.waitFor({ state: 'hidden' });
});

test('a new contact shows in the list, and renaming it changes the list', async (t) => {
  const page = await openPage(t);
  await page.goto(base + '/contatos');
  const name = 'Beatriz Gonçalves D\'Ávila & <Cia> + 1';
  const form = page.locator('form.novo-contato');
  await form.getByLabel('Nome').fill(name);
  await form.getByLabel('Cargo').selectOption({ label: 'Vendedor' });
  await form.getByLabel('Empresa').selectOption({ label: 'Padaria Pão Quente' });
  await form.getByRole('button', { name: 'Cadastrar' }).click();
  await page.waitForURL(/\/contatos\?destaque=\d+$/);
  await page.getByText(/Contato cadastrado: Beatriz/).waitFor();
  const row = page.locator('#contatos tr.destaque');
  assert.equal(await row.locator('td.nome').innerText(), name);
  assert.deepEqual((await row.locator('td').allInnerTexts()).slice(2, 4), ['Vendedor', 'Padaria Pão Quente']);
  const oid = await row.getAttribute('data-oid');

  await row.getByLabel('Novo nome').fill('Beatriz G. Ávila');
  await row.getByLabel('Cargo').selectOption({ label: 'Gerente' });
  await row.getByRole('button', { name: 'Alterar' }).click();
  await page.getByText(/Contato alterado: Beatriz G\. Ávila/).waitFor();
  const renamed = page.locator(`#contatos tr[data-oid="${oid}"]`);
  assert.equal(await renamed.locator('td.nome').innerText(), 'Beatriz G. Ávila');
  assert.equal(await renamed.locator('td').nth(2).innerText(), 'Gerente');
  assert.equal(await page.locator('#contatos td.nome', { hasText: 'Gonçalves' }).count(), 0);
  await shot(page, 'contatos');
});

test('usage sessions start and end', async (t) => {
  const page = await openPage(t);
  await page.goto(base + '/sessoes');
  const form = page.locator('form.nova-sessao');
  await form.getByLabel('Estação').fill('ESTAÇÃO D\'OESTE');
  await form.getByLabel('Aplicativo').selectOption({ label: 'Estoque' });
  await form.getByRole('button', { name: 'Iniciar' }).click();
  await page.getByText(/iniciado na estação ESTAÇÃO D'OESTE/).waitFor();
  const row = page.locator('#sessoes tbody tr').first();
  assert.equal(await row.locator('td').nth(2).innerText(), 'ESTAÇÃO D\'OESTE');
  await row.getByRole('button', { name: 'Encerrar' }).click();
  await page.getByText(/encerrada\./).waitFor();
  const ended = page.locator('#sessoes tbody tr').first();
  assert.notEqual(await ended.locator('td').nth(5).innerText(), '');
  assert.equal(await ended.locator('td').nth(7).innerText(), '2');
  await shot(page, 'sessoes');
});

test('the barcode checker runs the three check-digit methods', async (t) => {
  const page = await openPage(t);
  await page.goto(base + '/codigo-de-barras');
  await page.getByRole('link', { name: 'linha digitável' }).click();
  const results = page.locator('#verificacao td.resultado');
  assert.deepEqual(await results.allInnerTexts(), ['inválido', 'inválido', 'válido']);
  await page.getByRole('link', { name: 'arrecadação' }).click();
  assert.equal(await results.first().innerText(), 'válido');
  await page.getByLabel('Código').fill('8160000000012345000102030405060708091011120X');
  await page.getByRole('button', { name: 'Verificar' }).click();
  assert.match(await results.first().innerText(), /^falha: 13 - /);
  await shot(page, 'codigo-de-barras');
});

test('the account lookups find the associated and the analytic account', async (t) => {
  const page = await openPage(t);
  await page.goto(base + '/contas');
  const cells = page.locator('#contas td:nth-child(2)');
  assert.deepEqual(await cells.allInnerTexts(), ['1.1.01 Caixa (oid 20911)', '1.1.02 Bancos (oid 20912)']);
  await page.getByLabel('Categoria').selectOption('12493');
  await page.getByRole('button', { name: 'Consultar' }).click();
  await page.waitForURL(/categoria=12493/);
  assert.equal(await cells.first().innerText(), '1.1.02 Bancos (oid 20912)');
  await shot(page, 'contas');
});

test('the error page shows the block that Tratar_Erro writes', async (t) => {
  const page = await openPage(t);
  await page.goto(base + '/erro');
  await page.getByRole('button', { name: 'Executar uma consulta que falha' }).click();
  const block = page.locator('#bloco-erro font');
  await block.waitFor();
  const text = await block.innerText();
  assert.match(text, /-{70}/);
  assert.match(text, /Rotina: Tessela\.CConn\.RunSQL/);
  assert.match(text, /Código do erro: -2147217865/);
  assert.match(text, /SQL executado: SELECT \* FROM tabela_que_nao_existe/);
  await shot(page, 'erro');

  // Markup in a description is shown as text.
  await page.getByLabel('Descrição').fill('Sem <b>negrito</b>');
  await page.getByRole('button', { name: 'Chamar Tratar_Erro' }).click();
  const direct = await page.locator('#bloco-erro font').innerText();
  assert.match(direct, /Descrição do erro: Sem <b>negrito<\/b>/);
  assert.match(direct, /SQL executado: Não informado\./);

  const failing = await page.goto(base + '/falha');
  assert.equal(failing.status(), 500);
  await page.getByText('A página não pôde ser gerada.').waitFor();
});

test('the home page links every page', async (t) => {
  const page = await openPage(t);
  await page.goto(base + '/');
  const links = await page.locator('ul.cartoes a').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
  assert.deepEqual(links, ['/menu', '/arvore', '/calendario', '/contatos', '/sessoes', '/codigo-de-barras', '/contas', '/erro']);
  for (const href of links) {
    const r = await page.request.get(base + href);
    assert.equal(r.status(), 200, href);
  }
  await shot(page, 'inicio');
});

test('the menu shows stored captions as text and follows no javascript: link', async (t) => {
  // Hostile options stored in the menu table, as any user of the database could store them.
  const db = path.join(work, 'site.db');
  const caption = '<img src=x onerror="document.title=\'pwned\'"> Ajuda &amp; <b>mais</b>';
  const sql = (text) => execFileSync('sqlite3', [db, text]);
  sql(`INSERT INTO VX_Menu (id, Nome, Link, rEscopo, rListadeObjetos, Ordem) VALUES
    (190, '${caption.replace(/'/g, "''")}', 'javascript:document.title=''pwned-link''', 1, NULL, 7),
    (191, 'Sair', 'javascript:undefined', 105, NULL, 3),
    (192, 'Sair de novo', ' JaVaScRiPt:document.title=''pwned-case''', 105, NULL, 4)`);
  t.after(() => sql('DELETE FROM VX_Menu WHERE id IN (190, 191, 192)'));

  const page = await openPage(t);
  await page.goto(base + '/menu');
  const title = await page.title();
  const hostile = topEntries(page).last();
  await hostile.waitFor();
  const shown = await hostile.locator('.hm-label').evaluate((el) => el.textContent);
  assert.equal(shown, '\u00a0 ' + caption + ' \u00a0|');
  assert.equal(await page.locator('#menu-principal img, #menu-principal b').count(), 0);

  const url = page.url();
  await hostile.click();
  const help = topEntries(page).nth(5);
  assert.match(await help.innerText(), /Ajuda/);
  await help.hover();
  await page.getByRole('menuitem', { name: 'Sair', exact: true }).click();
  await help.hover();
  await page.getByRole('menuitem', { name: 'Sair de novo' }).click();
  await page.waitForTimeout(300);  // what a followed link would have run had its moment
  assert.equal(page.url(), url);
  assert.equal(await page.title(), title);
  assert.match(title, /^Menu/);
});

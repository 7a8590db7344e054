// The sample site in a real browser: `tessela site` on a fresh SQLite file, Debian's
// chromium driven by playwright-core. Every walk runs at a phone's width (360 px) and a
// desktop's (1280 px); every page is saved as a PNG under the screenshots folder at both, and
// checked by axe-core (no serious or critical finding).
//
//   TESSELA_TOOL=build/tessela node --test tests/browser/
//
// TESSELA_TOOL is the tool (default build/tessela), TESSELA_SCREENSHOTS the folder for the
// pictures (default build/screenshots), CHROMIUM the browser (default: chromium on PATH).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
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
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

const WIDTHS = [360, 1280];
const MONTHS = ['janeiro', 'fevereiro', 'março', 'abril', 'maio', 'junho', 'julho', 'agosto',
  'setembro', 'outubro', 'novembro', 'dezembro'];

let work, site, base, browser, logFile;
let siteOutput = '';

// Starts the site on a free port and resolves with its address once it prints it.
function startSite() {
  return new Promise((resolve, reject) => {
    const db = path.join(work, 'site.db');
    logFile = path.join(work, 'site.log');
    site = spawn(tool, ['site', '--port', '0', '--db', db, '--log', logFile],
      { cwd: work, stdio: ['ignore', 'pipe', 'pipe'] });
    const timer = setTimeout(() => reject(new Error('the site printed no address:\n' + siteOutput)), 20000);
    const read = (chunk) => {
      siteOutput += chunk;
      const m = /http:\/\/127\.0\.0\.1:(\d+)\//.exec(siteOutput);
      if (m && /Ctrl\+C/.test(siteOutput)) { clearTimeout(timer); resolve(m[0].replace(/\/$/, '')); }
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

// A fresh browser context (its own cookies: its own session) `width` px wide, with a page
// that fails the test on any script error.
async function openPage(t, width) {
  const context = await browser.newContext({ viewport: { width, height: 760 }, locale: 'pt-BR' });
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

function shot(page, name, width) {
  return page.screenshot({ path: path.join(shots, `${name}-${width}.png`), fullPage: true });
}

// axe-core over the page as it stands: no serious or critical finding.
async function checkAccess(page, what) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: axeSource });
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
  assert.deepEqual(found, [], `accessibility of ${what}`);
}

// Nothing sticks out sideways: the page fits its width.
async function checkFits(page, what) {
  const [scroll, inner] = await page.evaluate(() =>
    [document.scrollingElement.scrollWidth, window.innerWidth]);
  assert.ok(scroll <= inner, `${what} is ${scroll} px wide in a ${inner} px window`);
}

const header = (page) => page.locator('header.topo');
const who = (page) => header(page).locator('.usuario');
const notice = (page) => page.locator('p.aviso');

// Chooses the demo user on the user page, as the header's link leads there.
async function signIn(page, name) {
  await page.goto(base + '/');
  await who(page).getByRole('link').click();
  await page.waitForURL(/\/usuario\?volta=/);
  await page.getByRole('button', { name, exact: true }).click();
  await page.waitForURL(base + '/');
  assert.equal(await notice(page).innerText(), `Agora você navega como ${name}.`);
  assert.equal(await who(page).locator('b').innerText(), name);
}

const topEntries = (page) => page.locator('#HM_Array1 > .hm-item');
const entryTexts = async (page) =>
  (await topEntries(page).allInnerTexts()).map((s) => s.replace(/\|/g, '').trim());
const focusedText = (page) => page.evaluate(() => document.activeElement.textContent.replace(/\|/g, '').trim());
const sql = (text) => execFileSync('sqlite3', [path.join(work, 'site.db'), text]);

for (const width of WIDTHS) {
  test(`${width} px: 404 and 500 answer in the site's layout and lead somewhere`, async (t) => {
    const page = await openPage(t, width);
    const missing = await page.goto(base + '/pagina-que-nao-existe?x=1');
    assert.equal(missing.status(), 404);
    assert.equal(await page.locator('h1').innerText(), 'Página não encontrada');
    assert.equal(await header(page).locator('nav a').count(), 8);
    await page.getByText('Não há nenhuma página em /pagina-que-nao-existe.').waitFor();
    assert.equal(await who(page).innerText(), 'Usuário: nenhum escolher');
    await checkAccess(page, 'the 404 page');
    await shot(page, 'erro-404', width);

    const failed = await page.goto(base + '/falha');
    assert.equal(failed.status(), 500);
    assert.equal(await page.locator('h1').innerText(), 'Erro no servidor');
    const reference = await page.locator('.referencia').innerText();
    assert.match(reference, /^[0-9a-f]{8}$/);
    assert.equal(await page.locator('code.registro').innerText(), logFile);
    const entries = readFileSync(logFile, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    const entry = entries.find((e) => e.text.includes(`(referência ${reference})`));
    assert.equal(entry.type, 'error');
    assert.match(entry.text, /^Página \/falha: 1001 - Falha de demonstração/);
    await checkAccess(page, 'the 500 page');
    await shot(page, 'erro-500', width);
    await page.getByRole('link', { name: 'Voltar ao início' }).click();
    await page.waitForURL(base + '/');
  });

  test(`${width} px: one chosen user, shown on every page, asked for where needed`, async (t) => {
    const page = await openPage(t, width);
    // Nobody is signed in by visiting a page.
    for (const [href, why] of [['/menu', 'para ver o menu'], ['/contatos', 'para cadastrar ou alterar contatos'],
      ['/sessoes', 'para iniciar um aplicativo']]) {
      await page.goto(base + href);
      assert.equal(await who(page).locator('b').innerText(), 'nenhum', href);
      assert.match(await page.locator('.pede-usuario p').innerText(),
        new RegExp(`^Nenhum usuário escolhido: escolha um ${why}`), href);
    }
    assert.equal(await topEntries(page).count(), 0, 'no menu without a user');
    assert.equal(await page.locator('form.nova-sessao').count(), 0);
    await page.goto(base + '/arvore');
    assert.equal(await who(page).locator('b').innerText(), 'nenhum', 'the tree signs nobody in');

    // Chosen where a page asks for it, then shown the same way everywhere.
    await page.goto(base + '/contatos');
    await page.locator('.pede-usuario').getByRole('button', { name: 'Bruno Lima' }).click();
    await page.waitForURL(base + '/contatos');
    assert.equal(await notice(page).innerText(), 'Agora você navega como Bruno Lima.');
    await page.locator('form.novo-contato').waitFor();
    for (const href of ['/', '/menu', '/arvore', '/calendario', '/codigo-de-barras', '/contas', '/erro', '/x'])
      await page.goto(base + href).then(async () =>
        assert.equal(await who(page).innerText(), 'Usuário: Bruno Lima trocar', href));

    // "trocar" leads to the choice and back to the page it came from.
    await page.goto(base + '/sessoes');
    await who(page).getByRole('link', { name: 'trocar' }).click();
    await page.getByRole('button', { name: 'Sair (nenhum usuário)' }).click();
    await page.waitForURL(base + '/sessoes');
    await notice(page).waitFor();
    assert.equal(await who(page).locator('b').innerText(), 'nenhum');
    await page.locator('.pede-usuario').waitFor();
    await shot(page, 'sessoes-sem-usuario', width);
  });

  test(`${width} px: the menu shows the chosen user's options and opens sub-menus`, async (t) => {
    const page = await openPage(t, width);
    await signIn(page, 'Ana Souza');
    await page.goto(base + '/menu');
    // Ana may use every option.
    await topEntries(page).first().waitFor();
    assert.deepEqual(await entryTexts(page), ['Cadastros', 'Financeiro', 'Relatórios', 'Ferramentas', 'Administração', 'Ajuda']);
    await topEntries(page).filter({ hasText: 'Relatórios' }).hover();
    await page.getByRole('menuitem', { name: 'Relatórios gerenciais' }).waitFor();

    // Bruno is refused the finance and administration lists and the management reports.
    await page.locator('form.usuarios').getByRole('button', { name: 'Bruno Lima' }).click();
    await page.waitForURL(base + '/menu');
    await page.getByText('Agora você navega como Bruno Lima.').waitFor();
    assert.deepEqual(await entryTexts(page), ['Cadastros', 'Relatórios', 'Ferramentas', 'Ajuda']);
    await topEntries(page).filter({ hasText: 'Relatórios' }).hover();
    const reports = page.locator('#HM_Array1_2');
    await reports.waitFor();
    assert.deepEqual(await reports.locator('.hm-label').allInnerTexts(), ['Vendas do mês', 'Estoque']);

    // Three levels: Cadastros, then Produtos, then its options.
    await topEntries(page).filter({ hasText: 'Cadastros' }).hover();
    await page.getByRole('menuitem', { name: 'Produtos' }).hover();
    await page.getByRole('menuitem', { name: 'Categorias' }).waitFor();
    assert.equal(await page.locator('#HM_Array1_2').count(), 0, 'the other sub-menu closed');
    await checkAccess(page, 'the menu with a sub-menu open');
    await shot(page, 'menu', width);

    // A click on an entry with a sub-menu opens it too; a link goes where it leads.
    await page.locator('footer').hover();
    await page.locator('#HM_Array1_1').waitFor({ state: 'detached' });
    await topEntries(page).filter({ hasText: 'Ferramentas' }).click();
    await page.getByRole('menuitem', { name: 'Código de barras' }).click();
    await page.waitForURL(base + '/codigo-de-barras');
  });

  test(`${width} px: the menu is used with the keyboard alone`, async (t) => {
    const page = await openPage(t, width);
    await signIn(page, 'Ana Souza');
    await page.goto(base + '/menu');
    await topEntries(page).first().waitFor();
    // Tab from the top of the page reaches the menu's first entry.
    for (let i = 0; i < 30 && (await focusedText(page)) !== 'Cadastros'; i++) await page.keyboard.press('Tab');
    assert.equal(await focusedText(page), 'Cadastros');
    await page.keyboard.press('ArrowRight');
    assert.equal(await focusedText(page), 'Financeiro');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Enter');  // opens Cadastros and moves into it
    assert.equal(await focusedText(page), 'Contatos');
    await page.keyboard.press('ArrowDown');
    assert.match(await focusedText(page), /^Endereços/);
    await page.keyboard.press('ArrowRight');  // its own sub-menu
    assert.equal(await focusedText(page), 'Cidades');
    await page.keyboard.press('Escape');
    assert.match(await focusedText(page), /^Endereços/);
    assert.equal(await page.getByRole('menuitem', { name: 'Cidades' }).count(), 0);
    await page.keyboard.press('Escape');
    assert.equal(await focusedText(page), 'Cadastros');
    assert.equal(await page.locator('#HM_Array1_1').count(), 0);

    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
    assert.equal(await focusedText(page), 'Ferramentas');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedText(page), 'Árvore de pastas');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedText(page), 'Código de barras');
    await page.keyboard.press('Enter');
    await page.waitForURL(base + '/codigo-de-barras');
  });

  test(`${width} px: the folder tree opens and closes the demo's folders`, async (t) => {
    const page = await openPage(t, width);
    await page.goto(base + '/arvore');
    const folders = page.locator('.ft-folder');
    await folders.first().waitFor();
    const names = (await folders.locator('.ft-label').allInnerTexts()).map((s) => s.trim());
    assert.deepEqual(names.slice(0, 2), ['Menu principal', 'Cadastros']);
    assert.ok(!names.some((n) => /Documentos|rascunho/.test(n)), names.join(', '));
    const contatos = page.locator('.ft-doc', { hasText: 'Contatos' });
    assert.equal(await contatos.isVisible(), false, 'closed at first');

    await page.locator('.ft-folder', { hasText: 'Cadastros' }).click();
    await contatos.waitFor();
    assert.equal(await contatos.locator('a').getAttribute('href'), '/contatos');
    await page.locator('.ft-folder', { hasText: 'Produtos' }).click();
    await page.locator('.ft-doc', { hasText: 'Categorias' }).waitFor();
    await checkAccess(page, 'the folder tree');
    await shot(page, 'arvore', width);

    // The open folders are kept for the next visit in this tab.
    await page.reload();
    await page.locator('.ft-doc', { hasText: 'Categorias' }).waitFor();
    await page.locator('.ft-folder', { hasText: 'Cadastros' }).click();
    await contatos.waitFor({ state: 'hidden' });
    await page.reload();
    await page.locator('.ft-folder', { hasText: 'Cadastros' }).waitFor();
    assert.equal(await contatos.isVisible(), false);
  });

  test(`${width} px: stored option names reach the tree as the text they were`, async (t) => {
    // Names that need escaping, as any user of the database could store them.
    const texts = ['Notas d\'água & <rascunho>', 'Caminho C:\\dados\\"novo"'];
    sql(`INSERT INTO VX_Menu (id, Nome, Link, rEscopo, rListadeObjetos, Ordem) VALUES
      (195, '${texts[0].replace(/'/g, "''")}', NULL, 100, NULL, 8),
      (196, '${texts[1]}', '/contatos', 100, NULL, 9)`);
    t.after(() => sql('DELETE FROM VX_Menu WHERE id IN (195, 196)'));
    const page = await openPage(t, width);
    await page.goto(base + '/arvore');
    await page.locator('.ft-folder', { hasText: 'Cadastros' }).click();
    for (const text of texts) await page.locator('.ft-doc').filter({ hasText: text }).waitFor();
    assert.equal(await page.locator('.arvore b, .arvore rascunho').count(), 0);
  });

  test(`${width} px: the calendar moves to the next month keeping campo and fills the field`, async (t) => {
    const page = await openPage(t, width);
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
    await checkAccess(page, 'the calendar page');
    await shot(page, 'calendario', width);

    // The day links are javascript: addresses, which the browser runs a moment after the click.
    await frame.locator('a', { hasText: /^15$/ }).click();
    await page.waitForFunction(() => document.getElementById('pagamento').value !== '');
    const mm = String(next.getMonth() + 1).padStart(2, '0');
    assert.equal(await page.locator('#pagamento').inputValue(), `15/${mm}/${next.getFullYear()}`);
    assert.equal(await page.locator('#entrega').inputValue(), '');
    await frameElement.waitFor({ state: 'hidden' });
  });

  test(`${width} px: a date is chosen with the keyboard alone`, async (t) => {
    const page = await openPage(t, width);
    await page.goto(base + '/calendario');
    const onButton = () => page.evaluate(() => document.activeElement.matches('button[data-campo="entrega"]'));
    // The day focused inside the open calendar frame, once it has the focus.
    const dayInFrame = () => page.waitForFunction(() => {
      const f = document.getElementById('quadro-calendario');
      const d = !f.hidden && document.activeElement === f && f.contentDocument;
      return d && /^\d+$/.test(d.activeElement.textContent) && d.activeElement.textContent;
    }).then((h) => h.jsonValue()).then(Number);
    for (let i = 0; i < 30 && !(await onButton()); i++) await page.keyboard.press('Tab');
    assert.ok(await onButton(), 'Tab reaches the first "Escolher"');

    // Enter opens the calendar on today; Escape closes it and gives the field the focus.
    const today = new Date();
    await page.keyboard.press('Enter');
    assert.equal(await dayInFrame(), today.getDate());
    await page.keyboard.press('Escape');
    await page.locator('#quadro-calendario').waitFor({ state: 'hidden' });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'entrega');

    // Again, Tab to a neighbouring day and Enter picks it.
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await dayInFrame();
    const last = new Date(today.getFullYear(), today.getMonth() + 1, 0).getDate();
    await page.keyboard.press(today.getDate() < last ? 'Tab' : 'Shift+Tab');
    const picked = await dayInFrame();
    assert.equal(Math.abs(picked - today.getDate()), 1);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('entrega').value !== '');
    const dd = String(picked).padStart(2, '0'), mm = String(today.getMonth() + 1).padStart(2, '0');
    assert.equal(await page.locator('#entrega').inputValue(), `${dd}/${mm}/${today.getFullYear()}`);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'entrega');
    await page.locator('#quadro-calendario').waitFor({ state: 'hidden' });
  });

  test(`${width} px: contacts are recorded and renamed; a refused form keeps what was typed`, async (t) => {
    const page = await openPage(t, width);
    await signIn(page, 'Ana Souza');
    await page.goto(base + '/contatos');
    const name = `Beatriz Gonçalves D'Ávila & <Cia> + ${width}`;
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
    const byOid = page.locator(`#contatos tr[data-oid="${oid}"]`);

    await row.getByLabel('Novo nome').fill(`Beatriz G. Ávila ${width}`);
    await row.getByLabel('Cargo').selectOption({ label: 'Gerente' });
    await row.getByRole('button', { name: 'Alterar' }).click();
    await page.getByText(new RegExp(`Contato alterado: Beatriz G\\. Ávila ${width}`)).waitFor();
    assert.equal(await byOid.locator('td.nome').innerText(), `Beatriz G. Ávila ${width}`);
    assert.equal(await byOid.locator('td').nth(2).innerText(), 'Gerente');

    // A blank name: the row keeps what was typed (the company too), the reason beside it.
    await byOid.getByLabel('Novo nome').fill('   ');
    await byOid.getByLabel('Empresa').selectOption({ label: 'Tessela Comércio Ltda' });
    await byOid.getByRole('button', { name: 'Alterar' }).click();
    await byOid.locator('.erro').waitFor();
    assert.equal(await byOid.locator('.erro').innerText(), 'Informe o nome do contato.');
    assert.equal(await byOid.getByLabel('Novo nome').inputValue(), '   ');
    assert.equal(await byOid.getByLabel('Empresa').locator('option:checked').innerText(), 'Tessela Comércio Ltda');
    assert.equal(await byOid.locator('td.nome').innerText(), `Beatriz G. Ávila ${width}`, 'nothing changed');
    assert.equal(await page.locator('.erro').count(), 1);
    await checkAccess(page, 'the contacts page with a refused row');
    await shot(page, 'contatos', width);

    // A form whose contact is no number, and one whose contact does not exist.
    const tampered = async (value) => {
      const first = page.locator('#contatos tbody tr').first();
      await first.locator('input[name="oid"]').evaluate((el, v) => { el.value = v; }, value);
      await first.getByRole('button', { name: 'Alterar' }).click();
      await page.locator('main > .erro').waitFor();
    };
    await tampered('abc');
    assert.equal(await page.locator('main > .erro p').innerText(), 'Contato inválido: escolha na lista o contato a alterar.');
    assert.equal(await page.locator('main > .erro details').count(), 0);
    await tampered('999999');
    assert.equal(await page.locator('.erro').count(), 1, 'one message');
    assert.equal(await page.locator('main > .erro p').first().innerText(), 'O contato 999999 não existe.');
    const details = page.locator('main > .erro details');
    assert.equal(await details.locator('summary').innerText(), 'detalhes');
    assert.equal(await details.locator('font').first().isVisible(), false, 'folded');
    await details.locator('summary').click();
    assert.match(await details.locator('font').first().innerText(), /Rotina: Tessela\.CBase\./);
    await checkAccess(page, 'the contacts page with an unknown contact');
    await shot(page, 'contatos-desconhecido', width);
  });

  test(`${width} px: usage sessions name what the library did`, async (t) => {
    const page = await openPage(t, width);
    await signIn(page, 'Ana Souza');
    await page.goto(base + '/sessoes');
    const form = page.locator('form.nova-sessao');
    // A station of blanks is refused, as a blank contact name is.
    await form.getByLabel('Estação').fill('   ');
    await form.getByRole('button', { name: 'Iniciar' }).click();
    await page.getByText('Informe o nome da estação.').waitFor();

    const station = `ESTAÇÃO D'OESTE ${width}`;
    await form.getByLabel('Estação').fill(station);
    await form.getByLabel('Aplicativo').selectOption({ label: 'Estoque' });
    await form.getByRole('button', { name: 'Iniciar' }).click();
    await page.waitForURL(base + '/sessoes');
    const started = (await notice(page).innerText()).match(
      new RegExp(`^Estoque iniciado na estação ${station}: sessão do aplicativo (\\d+), na sessão de uso (\\d+)\\.$`));
    assert.ok(started, await notice(page).innerText());
    const [, appSession, usage] = started;
    const row = page.locator(`#sessoes tr[data-oid="${appSession}"]`);
    const cells = async () => row.locator('td').allInnerTexts();
    let c = await cells();
    assert.deepEqual([c[1], c[2], c[3], c[5], c[6], c[7]], ['Estoque', station, 'Ana Souza', 'em uso', usage, 'Aberta']);

    // Another application on that station joins its open usage session.
    await form.getByLabel('Estação').fill(station);
    await form.getByLabel('Aplicativo').selectOption({ label: 'Vendas' });
    await form.getByRole('button', { name: 'Iniciar' }).click();
    await page.waitForURL(base + '/sessoes');
    const joined = (await notice(page).innerText()).match(
      new RegExp(`^Vendas iniciado na estação ${station}: sessão do aplicativo (\\d+), na sessão de uso ${usage}, que já estava aberta\\.$`));
    assert.ok(joined, await notice(page).innerText());
    const other = page.locator(`#sessoes tr[data-oid="${joined[1]}"]`);
    assert.deepEqual((await other.locator('td').allInnerTexts()).slice(6, 8), [usage, 'Aberta']);

    // A second tab still shows the row open.
    const stale = await page.context().newPage();
    await stale.goto(base + '/sessoes');
    await row.getByRole('button', { name: 'Encerrar' }).click();
    await page.waitForURL(base + '/sessoes');
    assert.equal(await notice(page).innerText(),
      `A sessão do aplicativo ${appSession} (Estoque, estação ${station}) foi encerrada; a sessão de uso ${usage} ` +
      'foi encerrada com ela; Vendas continua com a sua sessão de aplicativo aberta.');
    c = await cells();
    assert.notEqual(c[5], 'em uso');
    assert.equal(c[7], 'Encerrada');
    assert.equal(c[8], 'Encerrada');
    assert.equal(await row.getByRole('button').count(), 0, 'nothing to end on a closed row');
    // Vendas keeps its own session open, in a usage session that is closed.
    const v = await other.locator('td').allInnerTexts();
    assert.deepEqual([v[5], v[7]], ['em uso', 'Encerrada']);
    await checkAccess(page, 'the sessions page');
    await shot(page, 'sessoes', width);

    await stale.locator(`#sessoes tr[data-oid="${appSession}"]`).getByRole('button', { name: 'Encerrar' }).click();
    await stale.waitForURL(base + '/sessoes');
    assert.equal(await stale.locator('p.aviso').innerText(),
      `A sessão do aplicativo ${appSession} (Estoque, estação ${station}) já estava encerrada.`);
    await stale.close();

    await other.getByRole('button', { name: 'Encerrar' }).click();
    await page.waitForURL(base + '/sessoes');
    assert.equal(await notice(page).innerText(),
      `A sessão do aplicativo ${joined[1]} (Vendas, estação ${station}) foi encerrada; a sessão de uso ${usage} já estava encerrada.`);
    assert.equal(await other.getByRole('button').count(), 0);
  });

  test(`${width} px: the barcode checker runs the three check-digit methods`, async (t) => {
    const page = await openPage(t, width);
    await page.goto(base + '/codigo-de-barras');
    // Nothing typed: it says what is expected.
    await page.getByRole('button', { name: 'Verificar' }).click();
    await page.getByText(/^Informe o código: os 44 dígitos do código de barras ou os 47 da linha digitável/).waitFor();
    await page.getByRole('link', { name: 'linha digitável' }).click();
    const results = page.locator('#verificacao td.resultado');
    assert.deepEqual(await results.allInnerTexts(), ['inválido', 'inválido', 'válido']);
    await page.getByRole('link', { name: 'arrecadação' }).click();
    assert.equal(await results.first().innerText(), 'válido');
    await page.getByLabel('Código').fill('8160000000012345000102030405060708091011120X');
    await page.getByRole('button', { name: 'Verificar' }).click();
    assert.match(await results.first().innerText(), /^falha: 13 - /);
    await checkAccess(page, 'the barcode page');
    await shot(page, 'codigo-de-barras', width);
  });

  test(`${width} px: the account lookups find the associated and the analytic account`, async (t) => {
    const page = await openPage(t, width);
    await page.goto(base + '/contas');
    const cells = page.locator('#contas td:nth-child(2)');
    assert.deepEqual(await cells.allInnerTexts(), ['1.1.01 Caixa (oid 20911)', '1.1.02 Bancos (oid 20912)']);
    await page.getByLabel('Empresa').selectOption({ label: 'Padaria Pão Quente' });
    await page.getByLabel('Categoria').selectOption('12493');
    await page.getByRole('button', { name: 'Consultar' }).click();
    await page.waitForURL(/categoria=12493/);
    assert.equal(await page.locator('#contas caption').innerText(), 'Contas de Padaria Pão Quente');
    assert.equal(await cells.first().innerText(), '1.1.03 Clientes (oid 20913)');
    await checkAccess(page, 'the accounts page');
    await shot(page, 'contas', width);
  });

  test(`${width} px: the error page shows the block that Tratar_Erro writes and where the log is`, async (t) => {
    const page = await openPage(t, width);
    await page.goto(base + '/erro');
    assert.equal(await page.locator('code.registro').innerText(), logFile);
    await page.getByRole('button', { name: 'Executar uma consulta que falha' }).click();
    const block = page.locator('#bloco-erro font');
    await block.waitFor();
    const text = await block.innerText();
    assert.match(text, /-{70}/);
    assert.match(text, /Rotina: Tessela\.CConn\.RunSQL/);
    assert.match(text, /Código do erro: -2147217865/);
    assert.match(text, /SQL executado: SELECT \* FROM tabela_que_nao_existe/);
    await page.getByText('RunSQL não devolveu nenhum conjunto; LastError:').waitFor();
    await checkAccess(page, 'the error page');
    await shot(page, 'erro', width);

    // Markup in a description is shown as text.
    await page.getByLabel('Descrição').fill('Sem <b>negrito</b>');
    await page.getByRole('button', { name: 'Chamar Tratar_Erro' }).click();
    const direct = await page.locator('#bloco-erro font').innerText();
    assert.match(direct, /Descrição do erro: Sem <b>negrito<\/b>/);
    assert.match(direct, /SQL executado: Não informado\./);
  });

  test(`${width} px: every page fits the width and passes the accessibility check`, async (t) => {
    const page = await openPage(t, width);
    await signIn(page, 'Ana Souza');
    const pages = [['/', 'inicio'], ['/usuario?volta=/menu', 'usuario'], ['/menu', 'menu-fechado'],
      ['/arvore', 'arvore-fechada'], ['/calendario', 'calendario-fechado'], ['/calendario/mes', 'calendario-quadro'],
      ['/contatos', 'contatos-lista'], ['/sessoes', 'sessoes-lista'], ['/codigo-de-barras', 'codigo-de-barras-vazio'],
      ['/contas', 'contas-inicio'], ['/erro', 'erro-inicio']];
    for (const [href, name] of pages) {
      const r = await page.goto(base + href);
      assert.equal(r.status(), 200, href);
      if (href === '/menu') await topEntries(page).first().waitFor();
      await checkFits(page, href);
      await checkAccess(page, href);
      await shot(page, name, width);
    }
  });
}

test('the home page links every page', async (t) => {
  const page = await openPage(t, 1280);
  await page.goto(base + '/');
  const links = await page.locator('ul.cartoes a').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
  assert.deepEqual(links, ['/menu', '/arvore', '/calendario', '/contatos', '/sessoes', '/codigo-de-barras', '/contas', '/erro']);
  for (const href of links) {
    const r = await page.request.get(base + href);
    assert.equal(r.status(), 200, href);
  }
  assert.match(siteOutput, new RegExp(`Registro de eventos: ${logFile.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\n`));
});

test('the menu shows stored captions as text and follows no javascript: link', async (t) => {
  // Hostile options stored in the menu table, as any user of the database could store them.
  const caption = '<img src=x onerror="document.title=\'pwned\'"> Ajuda &amp; <b>mais</b>';
  sql(`INSERT INTO VX_Menu (id, Nome, Link, rEscopo, rListadeObjetos, Ordem) VALUES
    (190, '${caption.replace(/'/g, "''")}', 'javascript:document.title=''pwned-link''', 1, NULL, 7),
    (191, 'Sair', 'javascript:undefined', 105, NULL, 3),
    (192, 'Sair de novo', ' JaVaScRiPt:document.title=''pwned-case''', 105, NULL, 4)`);
  t.after(() => sql('DELETE FROM VX_Menu WHERE id IN (190, 191, 192)'));

  const page = await openPage(t, 1280);
  await signIn(page, 'Ana Souza');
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

// The browsers that deckview's page is tested in, behind one small
// interface, so that one test drives them all: the system's Chromium through
// playwright-core, the system's Firefox through puppeteer-core over WebDriver
// BiDi. Neither downloads a browser.
//
// launch(name, {downloads, profile, onEvent}) starts the browser with a
// fresh profile (Firefox's in the empty folder `profile`; playwright makes
// Chromium's itself), saving downloads in `downloads`, and gives
// {page, close}. onEvent(kind, detail) hears every console message
// ('console', {type, text}), page error ('pageerror', message), request
// ('request', url) and dialog ('dialog', message; the dialog is dismissed).
// page: goto(url, {early}) (early: back as soon as the page begins to
// come), addInitScript(fn), evaluate(fn, arg), waitFor(fn, arg, {timeout,
// polling}), click(selector), choose(selector, value) (an option of a
// select, chosen as a person chooses it), press(key), type(text),
// setFiles(selector, path), save(selector, name, told) -> Buffer
// of the download that the click starts (told() gives the bytes the page
// says it saved, for a browser whose downloads are seen only as files),
// screenshot(path), viewport(width, height).
'use strict';

const fs = require('fs');
const path = require('path');

const BROWSERS = {
  chromium: { program: process.env.DECKVIEW_CHROMIUM || '/usr/bin/chromium', driver: 'playwright-core' },
  firefox: { program: process.env.DECKVIEW_FIREFOX || '/usr/bin/firefox-esr', driver: 'puppeteer-core' },
};

// What the browser needs that may be missing: null when all is there.
function missing(name) {
  const { program, driver } = BROWSERS[name];
  try {
    require.resolve(driver);
  } catch (e) {
    return `${driver} is not installed (npm ci in web/)`;
  }
  if (!fs.existsSync(program)) return `no ${name} at ${program} (tools/install-deps web)`;
  return null;
}

const VIEWPORT = { width: 1280, height: 1000 };

async function chromium({ downloads, onEvent }) {
  const { chromium: driver } = require('playwright-core');
  const browser = await driver.launch({
    executablePath: BROWSERS.chromium.program,
    // --no-sandbox: CI runs as root, where Chromium's sandbox cannot start.
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    // (playwright gives the browser a fresh profile folder of its own.)
  });
  const context = await browser.newContext({ acceptDownloads: true, viewport: VIEWPORT });
  context.on('request', (req) => onEvent('request', req.url()));
  const p = await context.newPage();
  p.on('console', (msg) => onEvent('console', { type: msg.type(), text: msg.text() }));
  p.on('pageerror', (e) => onEvent('pageerror', e.message));
  p.on('dialog', (d) => {
    onEvent('dialog', d.message());
    d.dismiss();
  });
  const page = {
    // early: back as soon as the page begins to come, not once it has loaded.
    goto: (url, { early = false } = {}) => p.goto(url, early ? { waitUntil: 'commit' } : {}),
    addInitScript: (fn) => p.addInitScript(fn),
    evaluate: (fn, arg) => p.evaluate(fn, arg),
    waitFor: (fn, arg, options = {}) => p.waitForFunction(fn, arg, { timeout: 30000, ...options }),
    click: (selector) => p.click(selector),
    choose: (selector, value) => p.selectOption(selector, value),
    press: (key) => p.keyboard.press(key),
    type: (text) => p.keyboard.type(text),
    setFiles: (selector, file) => p.setInputFiles(selector, file),
    async save(selector, name) {
      const [download] = await Promise.all([p.waitForEvent('download'), p.click(selector)]);
      if (download.suggestedFilename() !== name) throw new Error(`saved as ${download.suggestedFilename()}, not ${name}`);
      const saved = path.join(downloads, name);
      await download.saveAs(saved);
      return fs.readFileSync(saved);
    },
    screenshot: (file) => p.screenshot({ path: file, fullPage: true }),
    viewport: (width, height) => p.setViewportSize({ width, height }),
  };
  return { page, close: () => browser.close() };
}

async function firefox({ downloads, onEvent, profile }) {
  const puppeteer = require('puppeteer-core');
  const browser = await puppeteer.launch({
    browser: 'firefox',
    protocol: 'webDriverBiDi',
    executablePath: BROWSERS.firefox.program,
    headless: true,
    userDataDir: profile,
    defaultViewport: VIEWPORT,
    // Downloads go to their folder without asking.
    extraPrefsFirefox: {
      'browser.download.folderList': 2,
      'browser.download.dir': downloads,
      'browser.download.useDownloadDir': true,
      'browser.download.always_ask_before_handling_new_types': false,
      'browser.download.start_downloads_in_tmp_dir': false,
      'browser.helperApps.neverAsk.saveToDisk': 'text/plain,application/octet-stream',
    },
  });
  const p = await browser.newPage();
  p.on('request', (req) => onEvent('request', req.url()));
  p.on('console', (msg) => onEvent('console', { type: msg.type(), text: msg.text() }));
  p.on('pageerror', (e) => onEvent('pageerror', e.message));
  p.on('dialog', (d) => {
    onEvent('dialog', d.message());
    d.dismiss();
  });
  const page = {
    goto: (url, { early = false } = {}) => p.goto(url, early ? { waitUntil: 'domcontentloaded' } : {}),
    addInitScript: (fn) => p.evaluateOnNewDocument(fn),
    evaluate: (fn, arg) => p.evaluate(fn, arg),
    waitFor: (fn, arg, options = {}) => p.waitForFunction(fn, { timeout: 30000, ...options }, arg),
    click: (selector) => p.click(selector),
    choose: (selector, value) => p.select(selector, value),
    press: (key) => p.keyboard.press(key),
    type: (text) => p.keyboard.type(text),
    async setFiles(selector, file) {
      const input = await p.waitForSelector(selector);
      await input.uploadFile(file);
    },
    // The download is there when its file is whole: no NAME.part left
    // (Firefox writes there and renames it when done) and NAME holding the
    // bytes the page says it saved. The folder is watched for the change;
    // no time is allowed but the test's limit.
    async save(selector, name, told) {
      const saved = path.join(downloads, name);
      fs.rmSync(saved, { force: true });
      await p.click(selector);
      const size = await told();
      const whole = () => !fs.existsSync(saved + '.part') && fs.existsSync(saved) && fs.statSync(saved).size === size;
      await new Promise((resolve, reject) => {
        const watcher = fs.watch(downloads);
        const end = (error) => {
          watcher.close();
          clearTimeout(limit);
          if (error) reject(error);
          else resolve();
        };
        const limit = setTimeout(
          () => end(new Error(`no download ${name} of ${size} bytes in ${downloads}: ${fs.readdirSync(downloads).join(' ')}`)),
          30000
        );
        watcher.on('change', () => whole() && end());
        watcher.on('error', end);
        if (whole()) end();
      });
      return fs.readFileSync(saved);
    },
    screenshot: (file) => p.screenshot({ path: file, fullPage: true }),
    viewport: (width, height) => p.setViewport({ width, height }),
  };
  return { page, close: () => browser.close() };
}

function launch(name, options) {
  return { chromium, firefox }[name](options);
}

module.exports = { BROWSERS, missing, launch };

// What every visitor needs from the pages: the same name order on the list,
// gallery and music pages; no serious or critical axe-core finding on any
// page kind at desktop and phone widths, and one main landmark and a first
// heading on each; a heading that names the share or folder; nothing wider than a 390-pixel window; a viewer that keeps the
// keyboard inside; a gallery download that saves the picture itself.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
    addGuest, addShare, eventually, grant, launchBrowser, makeFolder, makeMp3, makePicture, quickShare, SCREENS,
    screenshot, sha256, shareAddress, tempFolder, uniqueName, URL_BASE, withPage,
} from './support.mjs';

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const PHONE = { width: 390, height: 844 };
// Written in this order, so the folder's own order is not the name order.
const STEMS = ['04', '_10', '02', '_1', '01', '_2', '03'];

// The landmark and heading rules are of moderate impact, so they count whatever their impact.
const LANDMARK_RULES = ['landmark-one-main', 'landmark-no-duplicate-main', 'landmark-main-is-top-level',
    'landmark-unique', 'page-has-heading-one', 'empty-heading', 'region'];

// The serious and critical findings of axe-core on the page as it is now, and any of the landmark rules.
async function axeFindings(page) {
    await page.addScriptTag({ path: AXE });
    const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
    return result.violations
        .filter((v) => v.impact === 'serious' || v.impact === 'critical' || LANDMARK_RULES.includes(v.id))
        .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((node) => node.target.join(' ')).join(', ')}`);
}

async function assertAccessible(page, kind) {
    assert.deepEqual(await axeFindings(page), [], `axe-core findings on the ${kind}`);
    assert.match(await page.getAttribute('html', 'lang') || '', /^[a-z]{2}/, `no lang on the ${kind}`);
}

// Elements (under root) that reach past the window's right edge, and the page's own width.
async function overflow(page, root = 'body') {
    return page.evaluate((selector) => {
        const width = document.documentElement.clientWidth;
        const wide = [];
        for (const element of document.querySelectorAll(selector + ', ' + selector + ' *')) {
            const box = element.getBoundingClientRect();
            if (box.width > 0 && (box.right > width + 0.5 || box.left < -0.5))
                wide.push(`${element.tagName.toLowerCase()}#${element.id}.${element.className} ${box.left}-${box.right}`);
        }
        if (document.documentElement.scrollWidth > width)
            wide.push(`page ${document.documentElement.scrollWidth} > ${width}`);
        return wide;
    }, root);
}

describe('pages for every visitor', () => {
    let browser;
    let share;
    let folder;
    let big;
    let privateShare;
    let writer;
    let expired;

    before(async () => {
        folder = makeFolder(uniqueName('Order'), { 'Sub/notes.txt': 'notes\n' });
        const scratch = tempFolder();
        const tune = makeMp3(path.join(scratch, 'tune.mp3'), 2);
        const picture = makePicture(path.join(scratch, 'picture.jpg'), 'teal');
        for (const stem of STEMS) {
            fs.writeFileSync(path.join(folder, stem + '.mp3'), tune);
            fs.writeFileSync(path.join(folder, stem + '.jpg'), picture);
        }
        fs.rmSync(scratch, { recursive: true, force: true });
        big = makePicture(path.join(folder, 'Sub', 'large.jpg'), 'navy', 1600, 1200);
        share = await quickShare(folder);

        const privateFolder = makeFolder(uniqueName('Writable'), { 'a.txt': 'a\n' });
        privateShare = await addShare(uniqueName('Writable'), privateFolder);
        writer = { username: uniqueName('writer'), password: 'pass-' + randomBytes(6).toString('hex') };
        await grant(privateShare, await addGuest(writer.username, writer.password), { write: true });
        expired = await addShare(uniqueName('Expired'), makeFolder(uniqueName('Expired')),
            { validityperiod: '2001-01-01 00:00:00' });
        browser = await launchBrowser();
    });
    after(async () => {
        await browser?.close();
    });

    test('the playlist and the gallery follow the list page\'s name order', async () => {
        await withPage(browser, undefined, async (page) => {
            await page.goto(shareAddress(share.name) + '?vm=list');
            const listed = await page.$$eval('td.tbl_filename a[title]', (links) => links.map((link) => link.title));
            const listedOf = (extension) => listed.filter((name) => name.endsWith(extension));
            const pictures = listedOf('.jpg');
            assert.equal(pictures.length, STEMS.length);
            assert.deepEqual(pictures.slice(0, 4), ['01.jpg', '02.jpg', '03.jpg', '04.jpg']);

            await page.goto(shareAddress(share.name) + '?vm=gallery');
            const gallery = await page.$$eval('.qvb_ph_item a.image', (links) => links.map((link) => link.title));
            assert.deepEqual(gallery, pictures);

            await page.goto(shareAddress(share.name) + '?vm=music');
            await page.waitForSelector('#jplayer_playlist_item_0');
            const playlist = await page.$$eval('#jplayer_playlist a', (links) => links.map((link) => link.textContent));
            assert.deepEqual(playlist, listedOf('.mp3'));
        });
    });

    const kinds = [
        ['list page', async (page) => page.goto(shareAddress(share.name) + '?vm=list')],
        ['gallery', async (page) => page.goto(shareAddress(share.name) + '?vm=gallery')],
        ['gallery of a sub-folder', async (page) => page.goto(shareAddress(share.name, 'Sub') + '?vm=gallery')],
        ['open viewer', async (page) => {
            await page.goto(shareAddress(share.name) + '?vm=gallery');
            await page.click('#firstimagelink');
            await page.waitForSelector('#lightbox_overlay', { state: 'visible' });
            await eventually(() => page.$eval('#lightbox_overlay', (element) => element.style.opacity === '1'),
                { message: 'the viewer to fade in' });
        }],
        ['music page', async (page) => {
            await page.goto(shareAddress(share.name) + '?vm=music');
            await page.waitForSelector('#jplayer_playlist_item_0');
        }],
        ['zip window', async (page) => {
            await page.goto(shareAddress(share.name) + '?vm=list');
            const [popup] = await Promise.all([page.waitForEvent('popup'), page.click('.downloadzip a')]);
            await popup.waitForLoadState('load');
            return popup;
        }],
        ['upload panel', async (page) => {
            await page.goto(shareAddress(privateShare.name));
            await page.click('#swfcontent_link a');
            await page.waitForSelector('#swf_content', { state: 'visible' });
        }, () => ({ httpCredentials: writer })],
        // What the browser shows when its login dialog is cancelled: the challenge's own page.
        ['private login page', async (page) => {
            await page.route(shareAddress(privateShare.name), async (route) => {
                const challenge = await route.fetch();
                assert.equal(challenge.status(), 401);
                const headers = { ...challenge.headers() };
                delete headers['www-authenticate'];
                await route.fulfill({ response: challenge, headers });
            });
            return page.goto(shareAddress(privateShare.name));
        }, () => ({ allowStatus: [401] })],
        ['unknown share page', async (page) => page.goto(shareAddress(uniqueName('NoSuchShare'))), () => ({ allowStatus: [404] })],
        ['missing file page', async (page) => page.goto(shareAddress(share.name) + 'gone%20%3Cb%3E.txt'),
            () => ({ allowStatus: [404] })],
        ['expired share page', async (page) => page.goto(shareAddress(expired.name))],
        ['guest home page', async (page) => page.goto(URL_BASE + '/ui/guest/index.html')],
        // The body of the answer to a folder address without its slash, which a browser never shows itself.
        ['missing-slash page', async (page) => {
            const address = shareAddress(share.name, 'Sub').replace(/\/$/, '');
            await page.route(address, async (route) => {
                const moved = await route.fetch({ maxRedirects: 0 });
                assert.equal(moved.status(), 301);
                await route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: await moved.text() });
            });
            return page.goto(address);
        }],
    ];
    for (const screen of SCREENS) {
        for (const [kind, open, options = () => undefined] of kinds) {
            test(`on the ${screen.label} the ${kind} has no serious or critical axe-core finding and its landmarks`,
                async () => {
                    await withPage(browser, { ...screen, ...options() }, async (page) => {
                        // The zip window is a page of its own.
                        const shown = await open(page);
                        await assertAccessible(typeof shown?.evaluate === 'function' ? shown : page, kind);
                    });
                });
        }
    }

    test('the folder pages\' one heading names the share and folder shown', async () => {
        const cases = [
            [shareAddress(share.name) + '?vm=list', share.name + '/'],
            [shareAddress(share.name, 'Sub') + '?vm=list', share.name + '/Sub/'],
            [shareAddress(share.name, 'Sub') + '?vm=gallery', share.name + '/Sub/'],
            [shareAddress(share.name) + '?vm=music', share.name + '/'],
        ];
        await withPage(browser, undefined, async (page) => {
            for (const [address, named] of cases) {
                await page.goto(address);
                assert.deepEqual(await page.$$eval('h1', (headings) => headings.map((h) => h.textContent)), [named],
                    address);
                assert.equal(await page.$$eval('main h1', (headings) => headings.length), 1, address);
            }
        });
    });

    test('the missing file page names the file and leads back to the share\'s top', async () => {
        await withPage(browser, { allowStatus: [404] }, async (page) => {
            const answer = await page.goto(shareAddress(share.name, 'Sub') + 'gone%20%3Cb%3E.txt');
            assert.equal(answer.status(), 404);
            assert.equal(await page.textContent('.missing_name'), 'Sub/gone <b>.txt');
            await page.click('#quorvale_box a');
            await page.waitForURL(shareAddress(share.name));
            assert.equal(await page.textContent('#location'), share.name + '/');
        });
    });

    const narrow = [
        ['music player', () => shareAddress(share.name) + '?vm=music', '.jp-playlist-player', () => ({})],
        ['list page header', () => shareAddress(share.name) + '?vm=list', '#header', () => ({})],
        ['header with the upload box', () => shareAddress(privateShare.name), '#header',
            () => ({ httpCredentials: writer })],
        ['unknown share page', () => shareAddress('NoSuchShare-x'), 'body', () => ({ allowStatus: [404] })],
        ['missing file page', () => shareAddress(share.name) + 'gone.txt', 'body', () => ({ allowStatus: [404] })],
        ['expired share page', () => shareAddress(expired.name), 'body', () => ({})],
    ];
    for (const [label, address, root, options] of narrow) {
        test(`at 390 pixels nothing of the ${label} leaves the window`, async () => {
            await withPage(browser, { viewport: PHONE, ...options() }, async (page) => {
                await page.goto(address());
                if (root === '.jp-playlist-player')
                    await page.waitForSelector('#jplayer_playlist_item_0');
                await screenshot(page, 'narrow-' + label.replace(/ /g, '-'));
                assert.deepEqual(await overflow(page, root), []);
            });
        });
    }

    test('at 390 pixels the player shows its bar and both times inside its box', async () => {
        await withPage(browser, { viewport: PHONE }, async (page) => {
            await page.goto(shareAddress(share.name) + '?vm=music');
            await page.click('#jplayer_playlist_item_0');
            await eventually(async () => (await page.textContent('#jplayer_total_time')) === '00:02',
                { message: 'the total time' });
            const inside = await page.evaluate(() => {
                const box = document.querySelector('.jp-interface').getBoundingClientRect();
                return ['#jplayer_load_bar', '#jplayer_total_time', '#jplayer_play_time', '#jplayer_volume_bar']
                    .filter((selector) => {
                        const r = document.querySelector(selector).getBoundingClientRect();
                        return r.left < box.left || r.right > box.right;
                    });
            });
            assert.deepEqual(inside, [], 'parts of the player outside its box');
            await page.click('#jplayer_pause');
        });
    });

    test('the open upload box leaves the logo where it stands without it', async () => {
        for (const viewport of [PHONE, { width: 1280, height: 900 }]) {
            const logoAt = async (address, options, open) => {
                let at;
                await withPage(browser, { viewport, ...options }, async (page) => {
                    await page.goto(address);
                    if (open) {
                        await page.click('#swfcontent_link a');
                        await page.waitForSelector('#swf_content', { state: 'visible' });
                        assert.deepEqual(await overflow(page, '#header'), []);
                    }
                    at = await page.$eval('#header a', (logo) => {
                        const box = logo.getBoundingClientRect();
                        return { left: box.left, top: box.top };
                    });
                });
                return at;
            };
            const withUpload = await logoAt(shareAddress(privateShare.name), { httpCredentials: writer }, true);
            const plain = await logoAt(shareAddress(share.name), {}, false);
            assert.deepEqual(withUpload, plain, `the logo moved at ${viewport.width} pixels`);
        }
    });

    test('the viewer keeps the focus inside while open and gives it back on close', async () => {
        await withPage(browser, undefined, async (page) => {
            await page.goto(shareAddress(share.name) + '?vm=gallery');
            await page.focus('#firstimagelink');
            await page.keyboard.press('Enter');
            await page.waitForSelector('#lightbox_overlay', { state: 'visible' });
            for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
                await page.keyboard.press(key);
                assert.ok(await page.evaluate(() => document.getElementById('lightbox_overlay')
                    .contains(document.activeElement)), `the focus left the viewer after ${key}`);
            }
            await page.keyboard.press('Escape');
            await page.waitForSelector('#lightbox_overlay', { state: 'hidden' });
            assert.equal(await page.evaluate(() => document.activeElement.id), 'firstimagelink');
        });
    });

    test('the viewer shows a large picture larger than 800 x 600 on a large window', async () => {
        await withPage(browser, { viewport: { width: 1600, height: 1200 } }, async (page) => {
            await page.goto(shareAddress(share.name, 'Sub') + '?vm=gallery');
            await page.click('#firstimagelink');
            await page.waitForSelector('#lightbox_overlay', { state: 'visible' });
            await eventually(() => page.$eval('#lightbox_image', (image) => image.complete && image.naturalWidth > 0),
                { message: 'the picture to load' });
            const size = await page.$eval('#lightbox_image', (image) => {
                const box = image.getBoundingClientRect();
                return { natural: image.naturalWidth, width: box.width, height: box.height, alt: image.alt };
            });
            assert.equal(size.natural, 1600);
            assert.ok(size.width > 800 && size.height > 600, 'the picture is shown small: ' + JSON.stringify(size));
            assert.equal(size.alt, 'large.jpg');
        });
    });

    test('the gallery\'s download saves the picture byte for byte, and Go Up leads one way', async () => {
        await withPage(browser, undefined, async (page) => {
            await page.goto(shareAddress(share.name, 'Sub') + '?vm=gallery');
            const [download] = await Promise.all([page.waitForEvent('download'), page.click('.ph_item_download')]);
            assert.equal(download.suggestedFilename(), 'large.jpg');
            const savedFolder = tempFolder();
            try {
                const saved = path.join(savedFolder, 'saved.jpg');
                await download.saveAs(saved);
                assert.equal(sha256(fs.readFileSync(saved)), sha256(big));
            } finally {
                fs.rmSync(savedFolder, { recursive: true, force: true });
            }
            assert.equal(page.url(), shareAddress(share.name, 'Sub') + '?vm=gallery');

            const targets = await page.$$eval('.folder_wrapper a.image[href^=".."], a.ph_folder_up',
                (links) => links.map((link) => link.href));
            assert.equal(targets.length, 2);
            assert.equal(targets[0], targets[1]);
        });
    });
});

// The list page as a guest uses it: folders, back and forward, downloads and
// the zip archive of a folder.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
    URL_BASE, eventually, follow, launchBrowser, makeFolder, quickShare, screenshot, sha256, shareAddress, tempFolder,
    uniqueName, withPage,
} from './support.mjs';

describe('list page', () => {
    const inner = randomBytes(300 * 1024);
    const readme = 'Everything here may be read.\n';
    let browser;
    let share;

    before(async () => {
        const folder = makeFolder(uniqueName('Lists'), {
            'Readme.txt': readme,
            'sub dir/inner.bin': inner,
            'sub dir/deeper/leaf.txt': 'leaf\n',
            'Docs/notes.xml': '<notes/>\n',
        });
        share = await quickShare(folder);
        browser = await launchBrowser();
    });
    after(async () => {
        await browser?.close();
    });

    test('folders open, and back and forward return to where the guest was', async () => {
        await withPage(browser, undefined, async (page) => {
            await page.goto(shareAddress(share.name));
            await assertLocation(page, share.name + '/');
            await screenshot(page, 'list-1280');

            await follow(page, 'a[title="sub dir"]');
            await assertLocation(page, share.name + '/sub dir/');
            assert.equal(await page.locator('a[title="inner.bin"]').count(), 1);

            await follow(page, 'a[title="deeper"]');
            await assertLocation(page, share.name + '/sub dir/deeper/');

            await page.goBack();
            await assertLocation(page, share.name + '/sub dir/');
            await page.goBack();
            await assertLocation(page, share.name + '/');
            assert.equal(await page.locator('a[title="Readme.txt"]').count(), 1);
            await page.goForward();
            await assertLocation(page, share.name + '/sub dir/');

            await follow(page, 'text=Go up one Level');
            await assertLocation(page, share.name + '/');

            await page.setViewportSize({ width: 390, height: 844 });
            await page.reload();
            await screenshot(page, 'list-390');
            const width = await page.evaluate(() => document.documentElement.scrollWidth);
            assert.ok(width <= 390, 'the list page is wider than a phone: ' + width);
        });
    });

    test('a file downloads byte for byte, from its name and from its download button', async () => {
        await withPage(browser, undefined, async (page) => {
            await page.goto(shareAddress(share.name, 'sub dir'));

            const [byButton] = await Promise.all([
                page.waitForEvent('download'),
                page.click('a[href^="inner.bin?action=download"]'),
            ]);
            assert.equal(byButton.suggestedFilename(), 'inner.bin');
            assert.equal(sha256(fs.readFileSync(await byButton.path())), sha256(inner));

            const answer = await page.request.get(shareAddress(share.name) + 'Readme.txt');
            assert.equal(answer.status(), 200);
            assert.equal(await answer.text(), readme);
        });
    });

    test('"Download Zip" gives a valid archive of the folder', async () => {
        await withPage(browser, undefined, async (page) => {
            await page.goto(shareAddress(share.name, 'sub dir'));
            const [popup] = await Promise.all([page.waitForEvent('popup'), page.click('.downloadzip a')]);
            const download = await popup.waitForEvent('download', { timeout: 60000 });
            const folder = tempFolder();
            const archive = path.join(folder, 'folder.zip');
            await download.saveAs(archive);
            // unzip -t checks every member's CRC.
            const listing = execFileSync('unzip', ['-t', archive], { encoding: 'utf8' });
            assert.match(listing, /No errors detected/);
            const extracted = path.join(folder, 'out');
            execFileSync('unzip', ['-q', archive, '-d', extracted]);
            const found = findFile(extracted, 'inner.bin');
            assert.ok(found, 'inner.bin is not in the archive');
            assert.equal(sha256(fs.readFileSync(found)), sha256(inner));
            assert.ok(findFile(extracted, 'leaf.txt'), 'the sub-folder is not in the archive');
            await eventually(async () => (await popup.locator('#state').textContent()).includes('ready'),
                { message: 'the zip window to say the archive is ready' });
            fs.rmSync(folder, { recursive: true, force: true });
        });
    });

    test('an unknown share gets a page in the share pages\' style', async () => {
        await withPage(browser, { allowStatus: [404] }, async (page) => {
            await page.goto(URL_BASE + '/app/quorvalepro/share/' + uniqueName('NoSuchShare') + '/');
            assert.match(await page.textContent('body'), /unable to find the page/);
            // The pages' own colours and font, not the browser's defaults.
            const look = await page.evaluate(() => {
                const style = getComputedStyle(document.body);
                return { background: style.backgroundColor, font: style.fontFamily };
            });
            assert.equal(look.background, 'rgb(238, 241, 244)');
            assert.match(look.font, /Arial/);
        });
    });

    test('the pages link a favicon that is answered', async () => {
        await withPage(browser, undefined, async (page) => {
            await page.goto(shareAddress(share.name));
            const icon = await page.getAttribute('link[rel~="icon"]', 'href');
            assert.ok(icon, 'the page links no icon');
            const answer = await page.request.get(new URL(icon, page.url()).href);
            assert.equal(answer.status(), 200);
            assert.equal(answer.headers()['content-type'], 'image/x-icon');
            const bytes = await answer.body();
            // An icon file starts with reserved 0 and type 1.
            assert.deepEqual([...bytes.subarray(0, 4)], [0, 0, 1, 0]);
        });
    });
});

async function assertLocation(page, expected) {
    await eventually(async () => (await page.locator('#location').textContent()) === expected,
        { message: 'location ' + expected });
}

function findFile(folder, name) {
    for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
        const full = path.join(folder, entry.name);
        if (entry.isDirectory()) {
            const found = findFile(full, name);
            if (found)
                return found;
        } else if (entry.name === name) {
            return full;
        }
    }
    return null;
}

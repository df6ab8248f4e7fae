// Uploads through the page's own upload client, by a guest with the write
// right, into the share top and into a folder whose name ends paths.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
    addGuest, addShare, eventually, grant, launchBrowser, makeFolder, screenshot, SCREENS, sha256, shareAddress,
    tempFolder, uniqueName, withPage,
} from './support.mjs';

const ODD = 'in#to?it 100%';

describe('upload client', () => {
    let browser;
    let share;
    let folder;
    let guest;

    before(async () => {
        folder = makeFolder(uniqueName('Inbox'), { [`${ODD}/already.txt`]: 'here before\n' });
        share = await addShare(uniqueName('Inbox'), folder);
        guest = { username: uniqueName('writer'), password: 'pass-' + randomBytes(6).toString('hex') };
        const id = await addGuest(guest.username, guest.password);
        await grant(share, id, { write: true });
        browser = await launchBrowser();
    });
    after(async () => {
        await browser?.close();
    });

    for (const where of [[], [ODD]]) {
        const label = where.length ? `into the folder "${ODD}"` : 'into the share top';
        test(`a file uploaded ${label} arrives byte for byte and is listed`, async () => {
            // The first request of a private share is challenged once.
            await withPage(browser, { httpCredentials: guest, allowStatus: [401] }, async (page) => {
                const address = shareAddress(share.name, ...where);
                await page.goto(address);

                const local = tempFolder();
                const name = `upload ${where.length ? 'odd' : 'top'} #1.bin`;
                const bytes = randomBytes(700 * 1024 + 17);
                fs.writeFileSync(path.join(local, name), bytes);

                await page.click('#swfcontent_link a');
                await page.waitForSelector('#swf_content', { state: 'visible' });
                await screenshot(page, 'upload-box');
                const [answer] = await Promise.all([
                    page.waitForResponse((response) => new URL(response.url()).pathname === '/app/quorvalepro/upload'),
                    page.setInputFiles('label.upload_choose input[type=file]', path.join(local, name)),
                ]);
                assert.equal(answer.status(), 200);

                // The answer's own page sends the browser back to the folder it came from.
                const text = await answer.text();
                const target = /window\.location='([^']*)'/.exec(text);
                assert.ok(target, 'the upload answer names no page: ' + text);
                const back = new URL(target[1], answer.url());
                assert.equal(back.search + back.hash, '', 'the follow-up address breaks at "#" or "?": ' + target[1]);
                assert.equal(decodeURIComponent(back.pathname), decodeURIComponent(new URL(address).pathname));

                const stored = path.join(folder, ...where, name);
                await eventually(() => fs.existsSync(stored), { message: 'the file on disk' });
                assert.equal(sha256(fs.readFileSync(stored)), sha256(bytes));

                // The page reloads itself and lists the file.
                await eventually(async () => (await page.locator(`a[title="${name}"]`).count()) === 1,
                    { timeout: 20000, message: 'the uploaded file in the list' });
                const download = await page.request.get(address + encodeURIComponent(name));
                assert.equal(sha256(await download.body()), sha256(bytes));
                fs.rmSync(local, { recursive: true, force: true });
            });
        });
    }
});

// Tab to the element matching selector; fails after 40 presses.
async function tabTo(page, selector) {
    for (let i = 0; i < 40; i++) {
        await page.keyboard.press('Tab');
        if (await page.evaluate((wanted) => document.activeElement?.matches(wanted) ?? false, selector))
            return;
    }
    assert.fail(`40 Tab presses never reached ${selector}`);
}

describe('upload client from the keyboard', () => {
    let browser;
    let share;
    let folder;
    let guest;

    before(async () => {
        folder = makeFolder(uniqueName('Keys'), { 'diary.txt': 'first\n' });
        share = await addShare(uniqueName('Keys'), folder);
        guest = { username: uniqueName('typist'), password: 'pass-' + randomBytes(6).toString('hex') };
        const id = await addGuest(guest.username, guest.password);
        await grant(share, id, { write: true });
        browser = await launchBrowser();
    });
    after(async () => {
        await browser?.close();
    });

    for (const screen of SCREENS) {
        test(`on the ${screen.label} the box opens, chooses, uploads and closes by keyboard alone`, async () => {
            await withPage(browser, { ...screen, httpCredentials: guest, allowStatus: [401] }, async (page) => {
                await page.goto(shareAddress(share.name));
                const opener = '#swfcontent_link a';
                const chooser = 'label.upload_choose input[type=file]';

                // Enter opens the box with the focus on the chooser; Escape closes it and gives the focus back.
                await tabTo(page, opener);
                await page.keyboard.press('Enter');
                await page.waitForSelector('#swf_content', { state: 'visible' });
                assert.ok(await page.evaluate((wanted) => document.activeElement.matches(wanted), chooser),
                    'the focus is not on the chooser');
                await page.keyboard.press('Escape');
                await page.waitForSelector('#swf_content', { state: 'hidden' });
                assert.ok(await page.evaluate((wanted) => document.activeElement.matches(wanted), opener),
                    'the focus did not come back to the link');

                // Again, and a file set through the focused chooser: a name clash says the name stored.
                await page.keyboard.press('Enter');
                await page.waitForSelector('#swf_content', { state: 'visible' });
                const local = tempFolder();
                fs.writeFileSync(path.join(local, 'diary.txt'), screen.label + '\n');
                const focused = page.locator(':focus');
                assert.equal(await focused.getAttribute('type'), 'file');
                const [answer] = await Promise.all([
                    page.waitForResponse((response) => new URL(response.url()).pathname === '/app/quorvalepro/upload'),
                    focused.setInputFiles(path.join(local, 'diary.txt')),
                ]);
                assert.equal(answer.status(), 200);
                const stored = answer.headers()['x-stored-name'];
                assert.ok(stored && decodeURIComponent(stored) !== 'diary.txt', 'no other name stored: ' + stored);
                await eventually(async () => /stored as "diary \(\d+\)\.txt"/.test(
                    await page.locator('#fsUploadProgress').innerText()), { message: 'the stored name shown' });
                assert.equal(fs.readFileSync(path.join(folder, decodeURIComponent(stored)), 'utf8'),
                    screen.label + '\n');
                fs.rmSync(local, { recursive: true, force: true });
            });
        });
    }

    test('a refused file picked with a good one stays shown until the box is closed', async () => {
        await withPage(browser, { httpCredentials: guest, allowStatus: [401, 403] }, async (page) => {
            await page.goto(shareAddress(share.name));
            await page.click('#swfcontent_link a');
            const local = tempFolder();
            fs.writeFileSync(path.join(local, 'good.txt'), 'good\n');
            fs.writeFileSync(path.join(local, '.hidden.txt'), 'hidden\n');
            await page.setInputFiles('label.upload_choose input[type=file]',
                [path.join(local, 'good.txt'), path.join(local, '.hidden.txt')]);
            await eventually(async () => (await page.locator('#fsUploadProgress').innerText()).includes('hidden'),
                { message: 'the refusal shown' });
            // Well past the old refresh of 0.8 s: the page was not reloaded, the refusal is still there.
            await page.waitForTimeout(2500);
            assert.ok((await page.locator('#fsUploadProgress').innerText()).includes('begins with "."'));
            assert.ok(await page.locator('#swf_content').isVisible());
            // Closing refreshes the list, which now holds the good file.
            await page.click('#btnClose');
            await eventually(async () => (await page.locator('a[title="good.txt"]').count()) === 1,
                { timeout: 20000, message: 'the good file in the list' });
            fs.rmSync(local, { recursive: true, force: true });
        });
    });
});

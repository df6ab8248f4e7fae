// Uploads through the page's own upload client, by a guest with the write
// right, into the share top and into a folder whose name ends paths.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
    addGuest, addShare, eventually, grant, launchBrowser, makeFolder, screenshot, sha256, shareAddress, tempFolder,
    uniqueName, withPage,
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

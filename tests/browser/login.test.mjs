// A private share opens only with a right password.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { after, before, describe, test } from 'node:test';

import {
    addGuest, addShare, grant, launchBrowser, makeFolder, shareAddress, uniqueName, watchedPage,
} from './support.mjs';

describe('private share login', () => {
    let browser;
    let share;
    let guest;

    before(async () => {
        const folder = makeFolder(uniqueName('Private'), { 'secret.txt': 'for my guest only\n' });
        share = await addShare(uniqueName('Private'), folder);
        guest = { username: uniqueName('reader'), password: 'pass-' + randomBytes(6).toString('hex') };
        await grant(share, await addGuest(guest.username, guest.password));
        browser = await launchBrowser();
    });
    after(async () => {
        await browser?.close();
    });

    test('without credentials the share answers with a login challenge', async () => {
        const answer = await fetch(shareAddress(share.name));
        assert.equal(answer.status, 401);
        assert.match(answer.headers.get('www-authenticate') || '', /^Basic realm=/);
        assert.doesNotMatch(await answer.text(), /secret\.txt/);
    });

    test('a wrong password is refused, the right one opens the share', async () => {
        const wrong = await watchedPage(browser,
            { httpCredentials: { username: guest.username, password: guest.password + 'x' }, allowStatus: [401] });
        const refused = await wrong.page.goto(shareAddress(share.name));
        assert.equal(refused.status(), 401);
        assert.doesNotMatch(await wrong.page.content(), /secret\.txt/);
        wrong.assertClean();
        await wrong.close();

        const right = await watchedPage(browser, { httpCredentials: guest, allowStatus: [401] });
        const opened = await right.page.goto(shareAddress(share.name));
        assert.equal(opened.status(), 200);
        assert.equal(await right.page.locator('a[title="secret.txt"]').count(), 1);
        const file = await right.page.request.get(shareAddress(share.name) + 'secret.txt');
        assert.equal(await file.text(), 'for my guest only\n');
        right.assertClean();
        await right.close();
    });
});

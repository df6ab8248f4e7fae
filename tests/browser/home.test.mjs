// The guest home page that every share page links as "Home".
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { after, before, describe, test } from 'node:test';

import {
    URL_BASE, addGuest, addShare, follow, grant, launchBrowser, makeFolder, quickShare, screenshot, shareAddress,
    uniqueName, withPage,
} from './support.mjs';

const HOME = '/ui/guest/index.html';

describe('guest home page', () => {
    let browser;
    let guest;
    const shares = [];

    before(async () => {
        guest = { username: uniqueName('visitor'), password: 'pass-' + randomBytes(6).toString('hex') };
        const id = await addGuest(guest.username, guest.password);
        for (const name of [uniqueName('Holiday'), uniqueName('a?b#c 100%')]) {
            const folder = makeFolder(uniqueName('Home'), { [`${name.length}.txt`]: name });
            const share = await addShare(name, folder);
            await grant(share, id);
            shares.push(share);
        }
        browser = await launchBrowser();
    });
    after(async () => {
        await browser?.close();
    });

    test('the share pages\' "Home" link opens a page that offers the login', async () => {
        const folder = makeFolder(uniqueName('Public'), { 'a.txt': 'a\n' });
        const open = await quickShare(folder);
        await withPage(browser, undefined, async (page) => {
            await page.goto(shareAddress(open.name));
            await follow(page, '.homeicon a');
            assert.equal(new URL(page.url()).pathname, HOME);
            // How to log in, not an empty list.
            assert.match(await page.textContent('body'), /To see the shares given to you, choose "Log in"/);
            assert.doesNotMatch(await page.textContent('body'), /nothing to list/i);
            assert.equal(await page.locator('a.guest_login').count(), 1);
            const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
            assert.equal(background, 'rgb(238, 241, 244)', 'the page does not use the share pages\' style sheet');
            await screenshot(page, 'home-anonymous');
        });
    });

    test('after the login a guest finds her shares as links to their pages', async () => {
        await withPage(browser, { httpCredentials: guest, allowStatus: [401] }, async (page) => {
            await page.goto(URL_BASE + HOME);
            await follow(page, 'a.guest_login');
            await page.waitForSelector('a.guest_share');
            await screenshot(page, 'home-guest');
            const names = await page.$$eval('a.guest_share', (links) => links.map((link) => link.textContent));
            assert.deepEqual([...names].sort(), shares.map((share) => share.name).sort());
            assert.doesNotMatch(await page.textContent('body'), /nothing to list/i);

            for (const share of shares) {
                await page.goto(URL_BASE + HOME);
                await follow(page, `a.guest_share >> text="${share.name}"`);
                assert.equal(new URL(page.url()).pathname, new URL(shareAddress(share.name)).pathname);
                assert.equal(await page.textContent('#location'), share.name + '/');
                assert.equal(await page.locator(`a[title="${share.name.length}.txt"]`).count(), 1);
            }
        });
    });

    test('HEAD of the page is answered like GET, without a body', async () => {
        const answer = await fetch(URL_BASE + HOME, { method: 'HEAD' });
        assert.equal(answer.status, 200);
        assert.equal(answer.headers.get('content-type'), 'text/html; charset=utf-8');
        assert.equal(await answer.text(), '');
    });
});

// The music page: its playlist, its player and its links, also in a folder
// whose name holds the characters that end a path.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
    eventually, follow, launchBrowser, makeFolder, makeMp3, quickShare, screenshot, sha256, shareAddress, uniqueName,
    withPage,
} from './support.mjs';

const ODD = 'x#y?z 50%';

describe('music page', () => {
    let browser;
    let share;
    let tune;

    before(async () => {
        const folder = makeFolder(uniqueName('Music'), { [`${ODD}/notes.txt`]: 'liner notes\n' });
        tune = makeMp3(path.join(folder, 'first tune.mp3'));
        fs.copyFileSync(path.join(folder, 'first tune.mp3'), path.join(folder, ODD, 'a#b.mp3'));
        makeMp3(path.join(folder, ODD, 'b?c.mp3'), 3);
        share = await quickShare(folder);
        browser = await launchBrowser();
    });
    after(async () => {
        await browser?.close();
    });

    for (const where of [[], [ODD]]) {
        const label = where.length ? `in the folder "${ODD}"` : 'at the share top';
        test(`${label} the playlist fills and a tune plays`, async () => {
            await withPage(browser, undefined, async (page) => {
                await page.goto(shareAddress(share.name, ...where) + '?vm=music');
                // The playlist keeps the order the folder gives.
                const tunes = where.length ? ['a#b.mp3', 'b?c.mp3'] : ['first tune.mp3'];
                await page.waitForSelector('#jplayer_playlist_item_0');
                const listed = await page.$$eval('#jplayer_playlist a', (links) => links.map((link) => link.textContent));
                assert.deepEqual([...listed].sort(), tunes);
                const at = listed.indexOf(tunes[0]);
                await screenshot(page, 'music-' + (where.length ? 'odd' : 'top'));

                await page.click(`#jplayer_playlist_item_${at}`);
                const audio = page.locator('#jquery_jplayer audio');
                await eventually(() => audio.evaluate((element) => element.currentTime > 0.5),
                    { timeout: 20000, message: 'the tune to play' });
                assert.match(await page.textContent('#jplayer_play_time'), /^\d\d:\d\d$/);
                await eventually(async () => (await page.textContent('#jplayer_total_time')) === '00:06',
                    { message: 'the total time' });
                await page.click('#jplayer_pause');
                const source = await audio.evaluate((element) => element.currentSrc);
                const answer = await page.request.get(source);
                assert.equal(answer.status(), 200);
                assert.equal(sha256(await answer.body()), sha256(tune), 'the playlist points at other bytes');

                if (where.length) {
                    await page.click('#jplayer_play');
                    await page.click('#jplayer_next');
                    const other = 1 - at;
                    await eventually(async () => (await page.getAttribute(`#jplayer_playlist_item_${other}`, 'class')) ===
                        'jplayer_playlist_current', { message: 'the next tune chosen' });
                    assert.match(await audio.evaluate((element) => decodeURIComponent(element.currentSrc)), /\/b\?c\.mp3$/);
                    await eventually(() => audio.evaluate((element) => !element.paused && element.currentTime > 0.2),
                        { timeout: 20000, message: 'the next tune to play' });
                }
            });
        });
    }

    test(`the tabs of the music page in "${ODD}" lead to that folder`, async () => {
        await withPage(browser, undefined, async (page) => {
            const address = shareAddress(share.name, ODD);
            await page.goto(address + '?vm=music');
            assert.equal(await page.textContent('#location'), `${share.name}/${ODD}/`);
            await follow(page, '#files');
            assert.equal(new URL(page.url()).pathname, new URL(address).pathname);
            assert.equal(await page.textContent('#location'), `${share.name}/${ODD}/`);
            assert.equal(await page.locator('a[title="notes.txt"]').count(), 1);
            await follow(page, '#music');
            await follow(page, '#gallery');
            assert.equal(new URL(page.url()).pathname, new URL(address).pathname);
            await follow(page, '#music');
            await page.waitForSelector('#jplayer_playlist_item_1');
            assert.equal(new URL(page.url()).pathname, new URL(address).pathname);
        });
    });
});

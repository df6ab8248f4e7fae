// The player and the viewer for a keyboard and a phone: seek and volume by
// arrow keys with their values told, a slideshow that pauses and plays
// again, controls large enough to hit on a phone, an empty gallery without a
// slideshow, a dense phone screen that never loads an original, and
// thumbnails never drawn larger than they were made.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
    eventually, launchBrowser, makeFolder, makeMp3, makePicture, quickShare, SCREENS, shareAddress, uniqueName,
    withPage,
} from './support.mjs';

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const PHONE = SCREENS.find((screen) => screen.isMobile);

async function targetSizeFailures(page) {
    await page.addScriptTag({ path: AXE });
    const result = await page.evaluate(() => window.axe.run(document, { runOnly: ['target-size'] }));
    return result.violations.flatMap((v) => v.nodes.map((node) => node.target.join(' ')));
}

async function focusByTab(page, id) {
    for (let i = 0; i < 40; i++) {
        await page.keyboard.press('Tab');
        if (await page.evaluate((wanted) => document.activeElement?.id === wanted, id))
            return;
    }
    assert.fail(`40 Tab presses never reached #${id}`);
}

describe('player and viewer by keyboard and on a phone', () => {
    let browser;
    let music;
    let pictures;
    let empty;

    before(async () => {
        const tunes = makeFolder(uniqueName('Tunes'));
        makeMp3(path.join(tunes, 'long tune.mp3'), 30);
        music = await quickShare(tunes);
        const photos = makeFolder(uniqueName('Photos'));
        ['red', 'green', 'blue'].forEach((colour, i) => makePicture(path.join(photos, `photo ${i + 1}.jpg`), colour,
            2400, 1800));
        pictures = await quickShare(photos);
        empty = await quickShare(makeFolder(uniqueName('NoPictures'), { 'notes.txt': 'no pictures here\n' }));
        browser = await launchBrowser();
    });
    after(async () => {
        await browser?.close();
    });

    for (const screen of SCREENS) {
        test(`on the ${screen.label} seek and volume move by arrow keys and tell their values`, async () => {
            await withPage(browser, screen, async (page) => {
                await page.goto(shareAddress(music.name) + '?vm=music');
                await page.waitForSelector('#jplayer_playlist_item_0');
                const audio = page.locator('#jquery_jplayer audio');
                await eventually(() => audio.evaluate((element) => element.duration > 20),
                    { timeout: 20000, message: 'the tune\'s length' });

                await focusByTab(page, 'jplayer_volume_bar');
                assert.equal(await page.getAttribute('#jplayer_volume_bar', 'role'), 'slider');
                await page.keyboard.press('End');
                await eventually(async () => (await page.getAttribute('#jplayer_volume_bar', 'aria-valuenow')) === '100',
                    { message: 'volume 100' });
                await page.keyboard.press('ArrowLeft');
                await page.keyboard.press('ArrowDown');
                await eventually(async () => (await page.getAttribute('#jplayer_volume_bar', 'aria-valuenow')) === '80',
                    { message: 'volume 80' });
                assert.equal(await page.getAttribute('#jplayer_volume_bar', 'aria-valuetext'), '80%');
                await page.keyboard.press('Home');
                await eventually(() => audio.evaluate((element) => element.volume === 0), { message: 'volume 0' });

                await focusByTab(page, 'jplayer_load_bar');
                assert.equal(await page.getAttribute('#jplayer_load_bar', 'aria-label'), 'Seek');
                await page.keyboard.press('ArrowRight');
                await page.keyboard.press('ArrowRight');
                await eventually(() => audio.evaluate((element) => Math.abs(element.currentTime - 10) < 0.5),
                    { message: 'seeked to 10 s' });
                await eventually(async () => /^0 min 10 s of 0 min 3\d s$/.test(
                    await page.getAttribute('#jplayer_load_bar', 'aria-valuetext') || ''), { message: 'seek told' });
                await page.keyboard.press('ArrowLeft');
                await eventually(() => audio.evaluate((element) => Math.abs(element.currentTime - 5) < 0.5),
                    { message: 'seeked back to 5 s' });
                await page.keyboard.press('End');
                await eventually(() => audio.evaluate((element) => element.currentTime > 25), { message: 'the end' });
            });
        });
    }

    test('the slideshow pauses and plays again from the keyboard', async () => {
        await withPage(browser, undefined, async (page) => {
            await page.goto(shareAddress(pictures.name) + '?vm=gallery');
            await page.click('.photos_menu_slideshow a');
            await page.waitForSelector('#lightbox_overlay', { state: 'visible' });
            await focusByTab(page, 'lightbox_play');
            assert.equal(await page.getAttribute('#lightbox_play', 'aria-label'), 'Pause slideshow');
            await page.keyboard.press('Enter');
            assert.equal(await page.getAttribute('#lightbox_play', 'aria-label'), 'Play slideshow');
            const paused = (await page.textContent('#lightbox_counter')).trim();
            // Longer than a slide lasts: a paused show stays where it is.
            await page.waitForTimeout(5000);
            assert.equal((await page.textContent('#lightbox_counter')).trim(), paused);
            await page.keyboard.press('Space');
            assert.equal(await page.getAttribute('#lightbox_play', 'aria-label'), 'Pause slideshow');
            await eventually(async () => (await page.textContent('#lightbox_counter')).trim() !== paused,
                { timeout: 20000, message: 'the show moving on' });
        });
    });

    test('a gallery without pictures offers no slideshow', async () => {
        await withPage(browser, undefined, async (page) => {
            await page.goto(shareAddress(empty.name) + '?vm=gallery');
            await page.waitForSelector('#quorvale_photo_box');
            assert.equal(await page.locator('.photos_menu_slideshow').count(), 0);
            await page.goto(shareAddress(pictures.name) + '?vm=gallery');
            assert.equal(await page.locator('.photos_menu_slideshow').count(), 1);
        });
    });

    test('on a phone at device scale 3 the viewer loads views, never an original', async () => {
        await withPage(browser, PHONE, async (page) => {
            const pictureRequests = [];
            page.on('request', (request) => {
                const address = new URL(request.url());
                if (/\.jpg$/i.test(address.pathname))
                    pictureRequests.push(address.pathname + address.search);
            });
            await page.goto(shareAddress(pictures.name) + '?vm=gallery');
            await page.click('#firstimagelink');
            await page.waitForSelector('#lightbox_overlay', { state: 'visible' });
            await eventually(() => page.$eval('#lightbox_image', (img) => img.complete && img.naturalWidth > 0),
                { message: 'the view loaded' });
            await page.click('#lightbox_next');
            await eventually(() => page.$eval('#lightbox_image', (img) => img.complete && img.naturalWidth > 0),
                { message: 'the next view loaded' });
            assert.ok(pictureRequests.length > 0);
            const originals = pictureRequests.filter((address) => !/[?&](viewsize|thumbsize)=/.test(address));
            assert.deepEqual(originals, [], 'originals loaded');
        });
    });

    for (const screen of SCREENS) {
        test(`on the ${screen.label} thumbnails are never drawn larger than they were made`, async () => {
            await withPage(browser, screen, async (page) => {
                await page.goto(shareAddress(pictures.name) + '?vm=gallery');
                await eventually(() => page.$$eval('#quorvale_photo_box img.image',
                    (images) => images.length === 3 && images.every((img) => img.complete && img.naturalWidth > 0)),
                { timeout: 30000, message: 'the thumbnails' });
                const drawn = await page.$$eval('#quorvale_photo_box img.image', (images) => images.map((img) => {
                    const box = img.getBoundingClientRect();
                    // object-fit: contain draws the picture at the smaller scale of the two.
                    const scale = Math.min(box.width / img.naturalWidth, box.height / img.naturalHeight);
                    return { natural: [img.naturalWidth, img.naturalHeight], scale };
                }));
                for (const one of drawn)
                    assert.ok(one.scale <= 1.001, 'a thumbnail drawn larger than made: ' + JSON.stringify(one));
            });
        });
    }

    test('on a phone every control of the player and the viewer is a large enough target', async () => {
        await withPage(browser, PHONE, async (page) => {
            await page.goto(shareAddress(music.name) + '?vm=music');
            await page.waitForSelector('#jplayer_playlist_item_0');
            assert.deepEqual(await targetSizeFailures(page), [], 'target-size on the music page');
            await page.goto(shareAddress(pictures.name) + '?vm=gallery');
            await page.click('#firstimagelink');
            await page.waitForSelector('#lightbox_overlay', { state: 'visible' });
            assert.deepEqual(await targetSizeFailures(page), [], 'target-size in the viewer');
        });
    });
});

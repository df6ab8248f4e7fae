// The gallery as a guest sees it: a grid of equal boxes that wraps with the
// window, and the viewer with its arrows, keys and slideshow.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
    eventually, follow, launchBrowser, makeFolder, makePicture, quickShare, screenshot, shareAddress, uniqueName,
    withPage,
} from './support.mjs';

const COLOURS = ['red', 'green', 'blue', 'yellow', 'purple', 'orange', 'teal', 'navy'];

describe('gallery page', () => {
    let browser;
    let share;

    before(async () => {
        const folder = makeFolder(uniqueName('Pictures'), { 'Trips/Summer/.keep': '', 'Family/.keep': '' });
        COLOURS.forEach((colour, i) => makePicture(path.join(folder, `picture ${i + 1}.jpg`), colour));
        makePicture(path.join(folder, 'Trips', 'beach.png'), 'white');
        share = await quickShare(folder);
        browser = await launchBrowser();
    });
    after(async () => {
        await browser?.close();
    });

    for (const viewport of [{ width: 1280, height: 900 }, { width: 390, height: 844 }]) {
        test(`at ${viewport.width} pixels the pictures stand in a grid of equal boxes`, async () => {
            await withPage(browser, { viewport }, async (page) => {
                await page.goto(shareAddress(share.name) + '?vm=gallery');
                await waitForThumbnails(page);
                await screenshot(page, `gallery-${viewport.width}`);

                const boxes = await page.$$eval('#quorvale_photo_box .qvb_ph_item', (items) => items.map((item) => {
                    const box = item.getBoundingClientRect();
                    const picture = item.querySelector('img.image').getBoundingClientRect();
                    const rect = (selector) => {
                        const found = item.querySelector(selector);
                        if (!found)
                            return null;
                        const r = found.getBoundingClientRect();
                        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
                    };
                    const link = item.querySelector('a.image');
                    return {
                        caption: getComputedStyle(link, '::after').content, title: link.getAttribute('title'),
                        left: box.left, right: box.right, top: box.top, width: box.width, height: box.height,
                        pictureBottom: picture.bottom, pictureLeft: picture.left, pictureRight: picture.right,
                        view: rect('.ph_item_view'), download: rect('.ph_item_download'),
                    };
                }));
                assert.equal(boxes.length, COLOURS.length);
                for (const box of boxes) {
                    assert.ok(Math.abs(box.width - boxes[0].width) < 1 && Math.abs(box.height - boxes[0].height) < 1,
                        'boxes differ in size: ' + JSON.stringify(boxes.map((b) => [b.width, b.height])));
                    assert.ok(box.right <= viewport.width, 'a box leaves the window: ' + JSON.stringify(box));
                    assert.equal(box.caption, JSON.stringify(box.title), 'a picture is shown without its name');
                    // The links stand under the picture, apart from each other.
                    assert.ok(box.view && box.download, 'a box lacks its view or download link');
                    assert.ok(box.view.top >= box.pictureBottom - 1 && box.download.top >= box.pictureBottom - 1,
                        'the links are not under the picture: ' + JSON.stringify(box));
                    const apart = box.view.right + 4 <= box.download.left || box.download.right + 4 <= box.view.left ||
                        box.view.bottom <= box.download.top || box.download.bottom <= box.view.top;
                    assert.ok(apart, 'view and download run together: ' + JSON.stringify(box));
                    assert.ok(box.pictureLeft >= box.left - 1 && box.pictureRight <= box.right + 1,
                        'the picture leaves its box');
                }
                const rows = new Map();
                for (const box of boxes)
                    rows.set(Math.round(box.top), (rows.get(Math.round(box.top)) || 0) + 1);
                const perRow = Math.max(...rows.values());
                assert.ok(perRow >= (viewport.width >= 1000 ? 4 : 2),
                    `only ${perRow} boxes side by side at ${viewport.width} pixels`);
                assert.ok(rows.size >= 2, 'the grid does not wrap');
                const scrollWidth = await page.evaluate(() => document.documentElement.scrollWidth);
                assert.ok(scrollWidth <= viewport.width, 'the page is wider than the window: ' + scrollWidth);
            });
        });
    }

    test('the gallery carries the look of the list page and its buttons', async () => {
        await withPage(browser, undefined, async (page) => {
            await page.goto(shareAddress(share.name) + '?vm=gallery');
            const look = (selector) => page.$eval(selector, (element) => {
                const style = getComputedStyle(element);
                return {
                    border: style.borderTopWidth + ' ' + style.borderTopStyle + ' ' + style.borderTopColor,
                    radius: style.borderTopLeftRadius, background: style.backgroundColor, colour: style.color,
                    font: style.fontSize + ' ' + style.fontFamily, display: style.display,
                };
            });
            const slideshow = await look('.photos_menu_slideshow a');
            const zip = await look('.downloadzip a');
            assert.deepEqual(slideshow, zip, 'the slideshow control is not styled like the other buttons');

            const box = await look('#quorvale_photo_box');
            await page.goto(shareAddress(share.name));
            const listBox = await look('#quorvale_box');
            assert.deepEqual({ border: box.border, background: box.background },
                { border: listBox.border, background: listBox.background });
        });
    });

    test('in a sub-folder the go-up item looks like a folder item', async () => {
        await withPage(browser, undefined, async (page) => {
            await page.goto(shareAddress(share.name, 'Trips') + '?vm=gallery');
            await waitForThumbnails(page);
            await screenshot(page, 'gallery-subfolder');
            const measure = (selector) => page.$eval(selector, (link) => {
                const item = link.parentElement.getBoundingClientRect();
                const style = getComputedStyle(link);
                return { width: Math.round(item.width), height: Math.round(item.height), font: style.fontSize,
                    colour: style.color, align: style.textAlign, display: style.display };
            });
            const up = await measure('a.ph_folder_up');
            const folder = await measure('a.ph_folder');
            assert.deepEqual(up, folder);
            await follow(page, 'a.ph_folder_up');
            await eventually(async () => (await page.locator('#location').textContent()) === share.name + '/',
                { message: 'the share top' });
        });
    });

    test('the viewer opens, steps with arrows and keys, closes, and runs a slideshow', async () => {
        await withPage(browser, undefined, async (page) => {
            await page.goto(shareAddress(share.name) + '?vm=gallery');
            await waitForThumbnails(page);
            const total = COLOURS.length;
            const counter = () => page.locator('#lightbox_counter').textContent().then((text) => text.trim());
            const shown = async (n) => {
                await eventually(async () => (await counter()) === `${n} / ${total}`, { message: `picture ${n}` });
                await eventually(() => page.$eval('#lightbox_image', (img) => img.complete && img.naturalWidth > 0),
                    { message: `picture ${n} loaded` });
            };

            await page.click('#firstimagelink');
            await page.waitForSelector('#lightbox_overlay', { state: 'visible' });
            await shown(1);
            assert.match(await page.getAttribute('#lightbox_image', 'src'), /^picture%201\.jpg\?viewsize=/);
            await screenshot(page, 'gallery-viewer');
            await page.click('#lightbox_next');
            await shown(2);
            await page.click('#lightbox_prev');
            await shown(1);
            await page.click('#lightbox_prev');
            await shown(total);
            await page.keyboard.press('ArrowRight');
            await shown(1);
            await page.keyboard.press('ArrowRight');
            await shown(2);
            await page.keyboard.press('ArrowLeft');
            await shown(1);
            await page.keyboard.press('Escape');
            await page.waitForSelector('#lightbox_overlay', { state: 'hidden' });

            await page.click('a[title="picture 3.jpg"]');
            await page.waitForSelector('#lightbox_overlay', { state: 'visible' });
            await shown(3);
            await page.click('#lightbox_close');
            await page.waitForSelector('#lightbox_overlay', { state: 'hidden' });

            await page.click('.photos_menu_slideshow a');
            await page.waitForSelector('#lightbox_overlay', { state: 'visible' });
            await shown(1);
            // The slideshow moves on by itself.
            await eventually(async () => (await counter()) === `2 / ${total}`, { timeout: 20000, message: 'slide 2' });
            await page.keyboard.press('Escape');
            await page.waitForSelector('#lightbox_overlay', { state: 'hidden' });
        });
    });
});

async function waitForThumbnails(page) {
    await eventually(() => page.$$eval('#quorvale_photo_box img.image',
        (images) => images.length > 0 && images.every((img) => img.complete && img.naturalWidth > 0)),
    { timeout: 30000, message: 'the thumbnails' });
}

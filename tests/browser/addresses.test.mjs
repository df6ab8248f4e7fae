// The share addresses the owner is given (the share list and the two URL
// operations) open the share, whatever characters its name holds.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { after, before, describe, test } from 'node:test';

import {
    URL_BASE, addGuest, addShare, grant, launchBrowser, makeFolder, ownerCall, uniqueName, withPage, xmlValue,
} from './support.mjs';

const NAMES = ['Plain', 'a?b', 'a#b', '50% off', 'R&D <x>', 'caf\u00e9 [1]'];

describe('share addresses of the owner', () => {
    let browser;
    let guest;
    const shares = [];

    before(async () => {
        guest = { username: uniqueName('caller'), password: 'pass-' + randomBytes(6).toString('hex') };
        const id = await addGuest(guest.username, guest.password);
        for (const stem of NAMES) {
            const name = uniqueName(stem);
            const share = await addShare(name, makeFolder(uniqueName('Addr'), { 'inside.txt': name }));
            await grant(share, id);
            shares.push(share);
        }
        browser = await launchBrowser();
    });
    after(async () => {
        await browser?.close();
    });

    // Only the path counts: the host part is the device's own address.
    async function assertOpens(address, share) {
        await withPage(browser, { httpCredentials: guest, allowStatus: [401] }, async (page) => {
            const target = new URL(address, URL_BASE + '/app/quorvalepro/share/');
            const answer = await page.goto(URL_BASE + target.pathname + target.search);
            assert.equal(answer.status(), 200, address);
            assert.equal(target.hash, '', 'the address has a fragment: ' + address);
            assert.equal(await page.textContent('#location'), share.name + '/', address);
        });
    }

    test('the share list\'s addresses open their shares', async () => {
        const list = await ownerCall('/app/quorvalepro/getshares');
        for (const share of shares) {
            const element = list.split('<share>').find((part) => xmlValue(part, 'shareid') === share.id);
            assert.ok(element, 'share ' + share.name + ' is not listed');
            await assertOpens(xmlValue(element, 'shareurl'), share);
        }
    });

    for (const operation of ['geturlforemail', 'getprivateurlforemail']) {
        test(`"${operation}" gives addresses that open their shares`, async () => {
            for (const share of shares) {
                const address = await ownerCall('/app/quorvalepro/' + operation, { query: { sharename: share.name } });
                await assertOpens(address.trim(), share);
            }
        });
    }
});

import { describe, expect, it } from 'vitest';
import { ShellBackend, type ShellPort } from './shell';
import { isOpenableUrl } from './url';

function connect() {
  const sent: { id: number; cmd: string; args: Record<string, unknown> }[] = [];
  const port: ShellPort = { post: (text) => sent.push(JSON.parse(text)) };
  const backend = new ShellBackend(port);
  return { port, sent, backend };
}

describe('ShellBackend', () => {
  it('matches answers to requests by id, in any order', async () => {
    const { port, sent, backend } = connect();
    const first = backend.invoke('get_news');
    const second = backend.invoke('set_install_directory', { path: 'D:\\Games' });
    expect(sent.map((r) => r.cmd)).toEqual(['get_news', 'set_install_directory']);
    expect(sent[1].args).toEqual({ path: 'D:\\Games' });
    expect(sent[0].id).not.toBe(sent[1].id);

    port.settle!(sent[1].id, true, 'D:\\Games\\Brenik Morvane');
    port.settle!(sent[0].id, false, { code: 'network', message: 'Network error: x' });
    await expect(second).resolves.toBe('D:\\Games\\Brenik Morvane');
    await expect(first).rejects.toEqual({ code: 'network', message: 'Network error: x' });
  });

  it('ignores answers to unknown or already answered ids', async () => {
    const { port, sent, backend } = connect();
    const call = backend.invoke('get_game_status');
    port.settle!(999, true, 'stray');
    port.settle!(sent[0].id, true, 'first');
    port.settle!(sent[0].id, false, 'second');
    await expect(call).resolves.toBe('first');
  });

  it('sends an empty argument object for commands without arguments', () => {
    const { sent, backend } = connect();
    void backend.invoke('cancel_update');
    expect(sent[0].args).toEqual({});
  });

  it('delivers events to every subscriber until it unsubscribes', async () => {
    const { port, backend } = connect();
    const a: unknown[] = [];
    const b: unknown[] = [];
    const stopA = await backend.listen('launcher://phase', (p) => a.push(p));
    await backend.listen('launcher://phase', (p) => b.push(p));
    port.emit!('launcher://phase', { phase: 'checking' });
    port.emit!('launcher://scan', { checked: 1, total: 2 });
    stopA();
    port.emit!('launcher://phase', { phase: 'ready' });
    expect(a).toEqual([{ phase: 'checking' }]);
    expect(b).toEqual([{ phase: 'checking' }, { phase: 'ready' }]);
  });

  it('keeps delivering to other subscribers when one throws', async () => {
    const { port, backend } = connect();
    const seen: unknown[] = [];
    const quiet = console.error;
    console.error = () => {};
    try {
      await backend.listen('launcher://phase', () => {
        throw new Error('bad handler');
      });
      await backend.listen('launcher://phase', (p) => seen.push(p));
      port.emit!('launcher://phase', { phase: 'idle' });
    } finally {
      console.error = quiet;
    }
    expect(seen).toEqual([{ phase: 'idle' }]);
  });

  it.each([
    ['minimizeWindow', 'shell:window.minimize'],
    ['closeWindow', 'shell:window.close'],
    ['restoreWindow', 'shell:window.restore'],
    ['startWindowDrag', 'shell:window.start_drag'],
  ] as const)('%s sends %s', (method, cmd) => {
    const { sent, backend } = connect();
    void backend[method]();
    expect(sent[0].cmd).toBe(cmd);
  });

  it('reads and writes the shared settings file through the store facility', async () => {
    const { port, sent, backend } = connect();
    const loaded = backend.settings.load();
    port.settle!(sent[0].id, true, { onLaunch: 'close' });
    await expect(loaded).resolves.toEqual({ onLaunch: 'close' });
    void backend.settings.save('restoreAfterExit', false);
    expect(sent[1]).toMatchObject({ cmd: 'shell:store.set', args: { key: 'restoreAfterExit', value: false } });
  });

  it('treats a cancelled folder dialog as no folder', async () => {
    const { port, sent, backend } = connect();
    const picked = backend.pickFolder();
    port.settle!(sent[0].id, true, null);
    await expect(picked).resolves.toBeNull();
  });
});

describe('isOpenableUrl', () => {
  it.each([
    ['https://www.brenikmorvane.com/news/1', true],
    ['http://example.org', true],
    ['HTTPS://example.org', false],
    ['Https://example.org', false],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['ftp://example.org', false],
    ['//example.org', false],
    ['https://', false],
    [' https://example.org', false],
    [42, false],
    [null, false],
  ])('%s → %s', (url, expected) => {
    expect(isOpenableUrl(url)).toBe(expected);
  });
});

// Canned answers for opening the interface in an ordinary browser, where the
// launcher's backend is absent. Shapes follow the real records; anything that
// needs the launcher fails with a plain explanation.

import { createDropDemo } from './views/npc-drops/demo.js';
import { settingsDefaults } from './views/settings/settings-view.js';

// Settings of the preview: the one account that the preview sign-in accepts.
export const previewSettings = Object.freeze({
  user: 'test',
  password: 'morvi-preview',
});

const VERSION = '1.00-mock';
const LAUNCHER_ONLY = 'Only available in the launcher build.';

const PREVIEW_PERMISSIONS = [
  'view-admin',
  'view client logs',
  'view server logs',
  'game.admin-panel',
  'game.command.kick',
  'game.moderation.punish',
  'game.moderation.permanent-ban',
  'game.live-sync',
  'game.shop.manage-stock',
  'game.cachemanager',
  'game.devtools',
  'game.drops.manage',
  'game.cache-deploy',
];

export function previewUser() {
  return {
    id: 1,
    name: 'test',
    email: 'test@morvi.gg',
    game_username: 'test',
    roles: ['server-admin'],
    effective_role: 'server-admin',
    permissions: [...PREVIEW_PERMISSIONS],
    authority_version: 1,
    active: true,
  };
}

const fail = (text) => Promise.reject(new Error(text));
const ok = (value) => Promise.resolve(value);

function previewConfig(stored) {
  return {
    username: '',
    install_uuid_configured: true,
    ...settingsDefaults,
    ...stored,
  };
}

// A fresh preview backend; each page gets its own.
export function createPreviewBackend() {
  let stored = {};
  let signedIn = null;
  const emptyList = () => ok([]);
  const launcherOnly = () => fail(LAUNCHER_ONLY);
  // A definition list as the launcher answers it: the page, empty.
  const emptyDefinitions = (search, page, per) =>
    ok({ total: 0, page: Math.max(1, page | 0), per: per >= 1 && per <= 500 ? per : 200, items: [] });

  const acceptsLogin = (identifier, password) => {
    const id = String(identifier || '').trim().toLowerCase();
    const name = id.includes('@') ? id.slice(0, id.indexOf('@')) : id;
    return name === previewSettings.user && password === previewSettings.password;
  };

  return {
    // Application core
    Version: () => ok(VERSION),
    LoadConfig: () => ok(previewConfig(stored)),
    SaveSettings: (changes) => {
      stored = { ...stored, ...(changes || {}) };
      return ok(changes);
    },
    RequestClose: () => ok('quit'),
    ShowWindow: () => ok(null),
    SetLastTab: () => ok(null),
    LastTab: () => ok('home'),
    ShowToast: () => ok(null),
    ShowPrivacyNoticeIfNeeded: () => ok(null),
    LogFrontendError: (description) => {
      console.info(`[preview] LogFrontendError: ${description}`);
      return ok(null);
    },
    SaveLogTail: launcherOnly,
    OpenExternal: (url) => {
      console.info(`[preview] OpenExternal: ${url}`);
      return ok(null);
    },
    OpenWithHandoff: (path) => {
      console.info(`[preview] OpenWithHandoff: ${path}`);
      return ok(null);
    },
    ObserveDevice: () => ok(null),
    OpenDeveloperTools: launcherOnly,
    ConsumeDeepLink: () => ok({ success: false, error: 'no pending link' }),

    // Accounts
    Login: (identifier, password) => {
      if (!acceptsLogin(identifier, password)) {
        return ok({ success: false, error: 'Invalid username or password.' });
      }
      signedIn = previewUser();
      return ok({ success: true, user: signedIn });
    },
    VerifyTwoFA: () => ok({ success: false, error: 'Invalid or expired code.' }),
    VerifyStart: () => fail('verify only available in launcher'),
    VerifyPoll: () => fail('verify only available in launcher'),
    StartBrowserPair: () => fail('Browser pairing only works in the launcher build.'),
    PollBrowserPair: () => fail('Browser pairing only works in the launcher build.'),
    RevalidateStoredToken: () =>
      ok(signedIn ? { success: true, user: signedIn } : { success: false, error: 'no stored token' }),
    Logout: () => {
      signedIn = null;
      return ok(null);
    },
    LogoutAll: () => {
      signedIn = null;
      return ok(null);
    },
    Register: launcherOnly,
    GetAccount: () =>
      signedIn
        ? ok({
            id: signedIn.id,
            name: signedIn.name,
            email: signedIn.email,
            created_at: '2025-01-01T00:00:00Z',
            two_factor_enabled: false,
          })
        : fail('not signed in'),
    GetAccountSessions: () => ok({ browser_sessions: [], launcher_sessions: [] }),
    RevokeAccountSession: launcherOnly,
    ChangePassword: launcherOnly,
    TwoFactorEnable: launcherOnly,
    TwoFactorQRCode: launcherOnly,
    TwoFactorSecret: launcherOnly,
    TwoFactorConfirm: launcherOnly,
    TwoFactorRecoveryCodes: launcherOnly,
    TwoFactorDisable: launcherOnly,

    // Game preparation
    CheckForUpdate: () =>
      ok({
        current_version: VERSION,
        server_version: VERSION,
        needs_update: false,
        maintenance: false,
        maintenance_message: '',
        download_url: '',
        download_size: 0,
      }),
    PerformSelfUpdate: launcherOnly,
    GetLauncherStatus: () =>
      ok({
        version: VERSION,
        needs_update: false,
        maintenance: false,
        maintenance_text: '',
        motd: '',
        android_url: '',
      }),
    GetNews: emptyList,
    RunPostLoginFlow: () => ok(null),
    PlayGame: () => fail('Play only works in the launcher build.'),
    StopGame: launcherOnly,
    IsGameRunning: () => ok(false),

    // Logs and support
    GetClientLogTail: launcherOnly,
    GetClientLogDelta: launcherOnly,
    GetClientLogFull: launcherOnly,
    GetLauncherLogDelta: launcherOnly,
    GetLauncherLogFull: launcherOnly,
    GetServerLogDelta: launcherOnly,
    GetSupportTickets: emptyList,
    GetSupportTicket: launcherOnly,
    ReplySupportTicket: launcherOnly,
    SetSupportTicketClosed: launcherOnly,
    UploadSupportScreenshot: launcherOnly,

    // Administration
    GetServerState: launcherOnly,
    GetLivePlayers: emptyList,
    GetAdminStats: launcherOnly,
    GetPlayerAvatar: launcherOnly,
    KickPlayer: launcherOnly,
    BanPlayer: launcherOnly,
    SetMaintenance: launcherOnly,
    BroadcastMOTD: launcherOnly,

    // Content
    CacheListItems: emptyDefinitions,
    CacheListNpcs: emptyList,
    CacheListLocs: emptyDefinitions,
    CacheListSeqs: emptyDefinitions,
    CacheListModels: emptyList,
    CacheListTextures: emptyList,
    CacheListSpriteGroups: emptyList,
    CacheListReferenceObjects: emptyList,
    CacheGetVcsLog: () => ok({ head: '', entries: [], has_more: false, next_cursor: '' }),
    ...createDropDemo(),
    NpcPlacementList: emptyList,
    StoresList: emptyList,
    MorviDefinitionList: emptyList,
  };
}

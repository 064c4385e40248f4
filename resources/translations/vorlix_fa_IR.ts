<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fa_IR">
<context>
    <name>AboutPage</name>
    <message>
        <source>About</source>
        <translation>درباره</translation>
    </message>
    <message>
        <source>A desktop workspace for local files and cloud chat — quiet chrome, sharp tools.</source>
        <translation>فضای کاری رومیزی برای پرونده‌های محلی و گفت‌وگوی ابری — ظاهری آرام، ابزارهایی دقیق.</translation>
    </message>
    <message>
        <source>Desktop</source>
        <translation>رومیزی</translation>
    </message>
    <message>
        <source>Copy version</source>
        <translation>رونوشت نسخه</translation>
    </message>
    <message>
        <source>Workspace</source>
        <translation>فضای کاری</translation>
    </message>
    <message>
        <source>Files stay local</source>
        <translation>پرونده‌ها محلی می‌مانند</translation>
    </message>
    <message>
        <source>Open a folder and edit on disk. Your tree never needs a cloud key.</source>
        <translation>پوشه‌ای باز کنید و روی دیسک ویرایش کنید. درخت پرونده‌های شما هرگز به کلید ابری نیاز ندارد.</translation>
    </message>
    <message>
        <source>Agents</source>
        <translation>عامل‌ها</translation>
    </message>
    <message>
        <source>Cloud models</source>
        <translation>مدل‌های ابری</translation>
    </message>
    <message>
        <source>Sign in to reach models through vorlix-server. Your own provider keys, when you enter them, stay on this device.</source>
        <translation>برای دسترسی به مدل‌ها از طریق vorlix-server وارد شوید. کلیدهای ارائه‌دهندهٔ خودتان، اگر واردشان کنید، روی همین دستگاه می‌مانند.</translation>
    </message>
    <message>
        <source>Workbench</source>
        <translation>میز کار</translation>
    </message>
    <message>
        <source>Stay in flow</source>
        <translation>در جریان کار بمانید</translation>
    </message>
    <message>
        <source>Activity bar, tabs, and resizable panels keep tools beside the work — not on top of it.</source>
        <translation>نوار فعالیت، زبانه‌ها و پنل‌های تغییراندازه‌پذیر ابزارها را کنار کار نگه می‌دارند — نه روی آن.</translation>
    </message>
    <message>
        <source>Build</source>
        <translation>ساخت</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>نسخه</translation>
    </message>
    <message>
        <source>Qt</source>
        <translation>Qt</translation>
    </message>
    <message>
        <source>System</source>
        <translation>سیستم</translation>
    </message>
    <message>
        <source>Architecture</source>
        <translation>معماری</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>زبان</translation>
    </message>
    <message>
        <source>Resources</source>
        <translation>منابع</translation>
    </message>
    <message>
        <source>Website</source>
        <translation>وب‌سایت</translation>
    </message>
    <message>
        <source>Qt licensing</source>
        <translation>مجوز Qt</translation>
    </message>
    <message>
        <source>Copy diagnostics</source>
        <translation>رونوشت اطلاعات عیب‌یابی</translation>
    </message>
    <message>
        <source>Copied to clipboard</source>
        <translation>در کلیپ‌بورد رونوشت شد</translation>
    </message>
    <message>
        <source>Built with Qt. Its libraries are used under the terms on the Qt licensing page.</source>
        <translation>ساخته‌شده با Qt. کتابخانه‌های آن طبق شرایط صفحهٔ مجوز Qt به کار رفته‌اند.</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>رونوشت شد</translation>
    </message>
    <message>
        <source>Check for updates</source>
        <translation>بررسی به‌روزرسانی</translation>
    </message>
    <message>
        <source>Could not open a browser. The link was copied: %1</source>
        <translation>هیچ مرورگری باز نشد. پیوند رونوشت شد: ⁦%1⁩</translation>
    </message>
</context>
<context>
    <name>ActivityBar</name>
    <message>
        <source>Account</source>
        <translation>حساب</translation>
    </message>
    <message>
        <source>Signed in</source>
        <translation>وارد شده‌اید</translation>
    </message>
    <message>
        <source>Account — %1</source>
        <translation>حساب — ⁦%1⁩</translation>
    </message>
    <message>
        <source>Files</source>
        <translation>پرونده‌ها</translation>
    </message>
    <message>
        <source>Explorer (Ctrl+Shift+E)</source>
        <translation>کاوشگر (Ctrl+Shift+E)</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>جستجو</translation>
    </message>
    <message>
        <source>Search (Ctrl+Shift+F)</source>
        <translation>جستجو (Ctrl+Shift+F)</translation>
    </message>
    <message>
        <source>Git</source>
        <translation>گیت</translation>
    </message>
    <message>
        <source>Source Control (Ctrl+Shift+G)</source>
        <translation>کنترل نسخه (Ctrl+Shift+G)</translation>
    </message>
    <message>
        <source>Agents</source>
        <translation>عامل‌ها</translation>
    </message>
    <message>
        <source>Agents (Ctrl+Shift+A)</source>
        <translation>عامل‌ها (Ctrl+Shift+A)</translation>
    </message>
    <message>
        <source>Term</source>
        <translation>ترمینال</translation>
    </message>
    <message>
        <source>Terminal (Ctrl+`)</source>
        <translation>ترمینال (Ctrl+`)</translation>
    </message>
    <message>
        <source>Inbox</source>
        <translation>صندوق</translation>
    </message>
    <message>
        <source>Announcements</source>
        <translation>اطلاعیه‌ها</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>تنظیمات</translation>
    </message>
    <message numerus="yes">
        <source>Announcements (%n unread)</source>
        <translation>
            <numerusform>اطلاعیه‌ها (%Ln خوانده‌نشده)</numerusform>
        </translation>
    </message>
    <message>
        <source>Sign in…</source>
        <translation>ورود…</translation>
    </message>
    <message>
        <source>Create account…</source>
        <translation>ساخت حساب…</translation>
    </message>
    <message>
        <source>Account settings…</source>
        <translation>تنظیمات حساب…</translation>
    </message>
    <message>
        <source>Sign out</source>
        <translation>خروج از حساب</translation>
    </message>
</context>
<context>
    <name>AgentListWidget</name>
    <message>
        <source>Agents</source>
        <translation>عامل‌ها</translation>
    </message>
    <message>
        <source>New Agent</source>
        <translation>عامل جدید</translation>
    </message>
    <message>
        <source>Filter agents</source>
        <translation>پالایش عامل‌ها</translation>
    </message>
    <message>
        <source>Loading conversations…</source>
        <translation>در حال بارگذاری گفتگوها…</translation>
    </message>
    <message>
        <source>Start an agent in a tab. Closing the tab hides it — a running agent keeps working. Archive conversations from this list, then restore them anytime.</source>
        <translation>عاملی را در یک زبانه آغاز کنید. بستن زبانه آن را پنهان می‌کند — عاملِ در حال اجرا به کارش ادامه می‌دهد. گفتگوها را از این فهرست بایگانی کنید و هر زمان خواستید بازگردانید.</translation>
    </message>
    <message>
        <source>Pinned</source>
        <translation>سنجاق‌شده</translation>
    </message>
    <message>
        <source>Today</source>
        <translation>امروز</translation>
    </message>
    <message>
        <source>Yesterday</source>
        <translation>دیروز</translation>
    </message>
    <message>
        <source>Last 7 Days</source>
        <translation>۷ روز گذشته</translation>
    </message>
    <message>
        <source>Last 30 Days</source>
        <translation>۳۰ روز گذشته</translation>
    </message>
    <message>
        <source>Older</source>
        <translation>قدیمی‌تر</translation>
    </message>
    <message>
        <source>Archived</source>
        <translation>بایگانی‌شده</translation>
    </message>
    <message>
        <source>New agent</source>
        <translation>عامل جدید</translation>
    </message>
    <message>
        <source>No messages yet</source>
        <translation>هنوز پیامی نیست</translation>
    </message>
    <message>
        <source>Hidden</source>
        <translation>پنهان</translation>
    </message>
    <message>
        <source>New</source>
        <translation>تازه</translation>
    </message>
    <message>
        <source>Stop agent</source>
        <translation>توقف عامل</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>بازگردانی</translation>
    </message>
    <message>
        <source>Archive</source>
        <translation>بایگانی</translation>
    </message>
    <message>
        <source>Focus tab</source>
        <translation>رفتن به زبانه</translation>
    </message>
    <message>
        <source>Show tab</source>
        <translation>نمایش زبانه</translation>
    </message>
    <message>
        <source>Hide tab</source>
        <translation>پنهان کردن زبانه</translation>
    </message>
    <message>
        <source>Rename…</source>
        <translation>تغییر نام…</translation>
    </message>
    <message>
        <source>Unpin</source>
        <translation>برداشتن سنجاق</translation>
    </message>
    <message>
        <source>Pin to top</source>
        <translation>سنجاق در بالا</translation>
    </message>
    <message>
        <source>Fork Chat</source>
        <translation>انشعاب گفتگو</translation>
    </message>
    <message>
        <source>Delete…</source>
        <translation>حذف…</translation>
    </message>
    <message>
        <source>Stop “%1”? The conversation stays in the list.</source>
        <translation>«⁦%1⁩» متوقف شود؟ گفتگو در فهرست می‌ماند.</translation>
    </message>
    <message>
        <source>Delete agent</source>
        <translation>حذف عامل</translation>
    </message>
    <message>
        <source>Delete “%1” permanently? This cannot be undone.</source>
        <translation>«⁦%1⁩» برای همیشه حذف شود؟ این کار برگشت‌پذیر نیست.</translation>
    </message>
    <message>
        <source>Rename agent</source>
        <translation>تغییر نام عامل</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>نام</translation>
    </message>
    <message numerus="yes">
        <source>Archived (%n)</source>
        <translation>
            <numerusform>بایگانی‌شده (%Ln)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n running</source>
        <translation>
            <numerusform>%Ln در حال اجرا</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hidden</source>
        <translation>
            <numerusform>%Ln پنهان</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n archived</source>
        <translation>
            <numerusform>%Ln بایگانی‌شده</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>AgentPreviewPopup</name>
    <message>
        <source>Agent</source>
        <translation>عامل</translation>
    </message>
    <message>
        <source>running</source>
        <translation>در حال اجرا</translation>
    </message>
    <message>
        <source>archived</source>
        <translation>بایگانی‌شده</translation>
    </message>
    <message>
        <source>You</source>
        <translation>شما</translation>
    </message>
    <message>
        <source>No messages yet</source>
        <translation>هنوز پیامی نیست</translation>
    </message>
</context>
<context>
    <name>AgentReviewFlow</name>
    <message numerus="yes">
        <source>%n file(s) changed after the agent&apos;s change. Reverting puts back what they held before the agent and drops the later changes.</source>
        <translation>
            <numerusform>⁦%Ln⁩ پرونده پس از تغییر عامل دگرگون شده است. بازگرداندن، آنچه را پیش از عامل داشتند برمی‌گرداند و تغییرهای بعدی را دور می‌اندازد.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) changed after the agent staged its change. Writing the agent&apos;s version drops the later changes.</source>
        <translation>
            <numerusform>⁦%Ln⁩ پرونده پس از آماده‌شدن تغییر عامل دگرگون شده است. نوشتن نسخهٔ عامل، تغییرهای بعدی را دور می‌اندازد.</numerusform>
        </translation>
    </message>
    <message>
        <source>Changed since the agent&apos;s change</source>
        <translation>پس از تغییر عامل دگرگون شده</translation>
    </message>
    <message>
        <source>Revert anyway</source>
        <translation>با این حال بازگردان</translation>
    </message>
    <message>
        <source>Write anyway</source>
        <translation>با این حال بنویس</translation>
    </message>
    <message>
        <source>Keep the file as it is</source>
        <translation>پرونده را همان‌گونه که هست نگه دار</translation>
    </message>
    <message>
        <source>Show the difference</source>
        <translation>نمایش تفاوت</translation>
    </message>
</context>
<context>
    <name>ApiClient</name>
    <message>
        <source>Unable to reach the server.</source>
        <translation>دسترسی به سرور ممکن نشد.</translation>
    </message>
    <message>
        <source>HTTPS is required for remote vorlix-server addresses. Loopback HTTP is allowed.</source>
        <translation>برای نشانی‌های دوردست vorlix-server به HTTPS نیاز است. HTTP روی نشانی محلی (loopback) مجاز است.</translation>
    </message>
    <message>
        <source>API host is not in the required domains list.</source>
        <translation>میزبان API در فهرست دامنه‌های الزامی نیست.</translation>
    </message>
    <message>
        <source>Unable to reach the server. Check the API address and your connection.</source>
        <translation>دسترسی به سرور ممکن نشد. نشانی API و اتصال خود را بررسی کنید.</translation>
    </message>
    <message>
        <source>Invalid email or password.</source>
        <translation>ایمیل یا گذرواژه نادرست است.</translation>
    </message>
    <message>
        <source>Unable to create this account.</source>
        <translation>ساخت این حساب ممکن نشد.</translation>
    </message>
    <message>
        <source>Too many attempts. Try again later.</source>
        <translation>تلاش‌ها بیش از حد بوده است. بعداً دوباره امتحان کنید.</translation>
    </message>
    <message>
        <source>Unexpected server response.</source>
        <translation>پاسخ سرور غیرمنتظره بود.</translation>
    </message>
    <message>
        <source>Request failed (HTTP %1).</source>
        <translation>درخواست ناموفق بود (HTTP ⁦%1⁩).</translation>
    </message>
    <message>
        <source>Diagnostics failed: %1</source>
        <translation>عیب‌یابی ناموفق بود: ⁦%1⁩</translation>
    </message>
    <message>
        <source>Reached %1 in %2 ms (HTTP %3)</source>
        <translation>⁦%1⁩ در ⁦%2⁩ میلی‌ثانیه پاسخ داد (HTTP ⁦%3⁩)</translation>
    </message>
    <message>
        <source>Invalid models response.</source>
        <translation>پاسخ فهرست مدل‌ها نامعتبر است.</translation>
    </message>
</context>
<context>
    <name>AuthDialog</name>
    <message>
        <source>Account</source>
        <translation>حساب</translation>
    </message>
    <message>
        <source>Create your account</source>
        <translation>حساب خود را بسازید</translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation>ورود</translation>
    </message>
    <message>
        <source>Complete sign-in in the browser, then return here.</source>
        <translation>ورود را در مرورگر کامل کنید، سپس به اینجا برگردید.</translation>
    </message>
    <message>
        <source>We&apos;ll open %1 in your browser. After you finish there, this window signs in automatically.</source>
        <translation>⁦%1⁩ را در مرورگر شما باز می‌کنیم. وقتی کار را آنجا تمام کردید، این پنجره خودکار وارد می‌شود.</translation>
    </message>
    <message>
        <source>Create account</source>
        <translation>ساخت حساب</translation>
    </message>
    <message>
        <source>Waiting for browser…</source>
        <translation>در انتظار مرورگر…</translation>
    </message>
    <message>
        <source>Continue in browser</source>
        <translation>ادامه در مرورگر</translation>
    </message>
    <message>
        <source>Copy link</source>
        <translation>رونوشت پیوند</translation>
    </message>
    <message>
        <source>Open again</source>
        <translation>بازکردن دوباره</translation>
    </message>
    <message>
        <source>Waiting for sign-in…</source>
        <translation>در انتظار ورود…</translation>
    </message>
    <message>
        <source>Open the link below in a browser, then return here.</source>
        <translation>پیوند زیر را در یک مرورگر باز کنید، سپس به اینجا برگردید.</translation>
    </message>
    <message>
        <source>Could not open a browser: copy the link</source>
        <translation>هیچ مرورگری باز نشد: پیوند را رونوشت کنید</translation>
    </message>
</context>
<context>
    <name>AuxPanel</name>
    <message>
        <source>Agent</source>
        <translation>عامل</translation>
    </message>
    <message>
        <source>This tab is one agent conversation.

• Closing the tab hides it — a running agent keeps working
• Stop or archive from the Agents sidebar
• Attach files from Explorer with Add @file
• Enter sends · Ctrl+Enter inserts a new line</source>
        <translation>این زبانه یک گفتگوی عامل است.

• بستن زبانه آن را پنهان می‌کند — عاملِ در حال اجرا به کار ادامه می‌دهد
• توقف یا بایگانی از نوار کناری عامل‌ها
• پیوست پرونده از کاوشگر با «Add @file»
• Enter می‌فرستد · Ctrl+Enter سطر تازه می‌گذارد</translation>
    </message>
    <message>
        <source>Settings help</source>
        <translation>راهنمای تنظیمات</translation>
    </message>
    <message>
        <source>Adjust language and theme for the whole app.

Network settings control vorlix-server URL and Local API.

Unsaved API URL edits mark the Settings tab as dirty (●).</source>
        <translation>زبان و پوسته را برای کل برنامه تنظیم کنید.

تنظیمات شبکه نشانی vorlix-server و Local API را تعیین می‌کند.

تغییرات ذخیره‌نشدهٔ نشانی API زبانهٔ تنظیمات را با (●) نشان می‌دهد.</translation>
    </message>
    <message>
        <source>About</source>
        <translation>درباره</translation>
    </message>
    <message>
        <source>This tab is the product identity sheet — version, system, and links.

Click the version chip to copy it, or copy a diagnostics snapshot for support.</source>
        <translation>این زبانه شناسنامهٔ محصول است — نسخه، سیستم و پیوندها.

برای رونوشت نسخه روی آن کلیک کنید، یا گزارش عیب‌یابی را برای پشتیبانی رونوشت کنید.</translation>
    </message>
    <message>
        <source>Getting started</source>
        <translation>شروع به کار</translation>
    </message>
    <message>
        <source>Welcome is your home tab.

• Open Folder from File or Welcome
• Browse files in Explorer activity
• Agents activity: New Agent opens a tab
• Ctrl+Shift+P for Command Palette</source>
        <translation>خوش‌آمد زبانهٔ خانهٔ شماست.

• بازکردن پوشه از منوی پرونده یا خوش‌آمد
• مرور پرونده‌ها در کاوشگر
• عامل‌ها: «عامل تازه» یک زبانه باز می‌کند
• Ctrl+Shift+P برای پالت فرمان‌ها</translation>
    </message>
    <message>
        <source>File editor</source>
        <translation>ویرایشگر پرونده</translation>
    </message>
    <message>
        <source>Edit text files from your workspace.

• Ctrl+S saves the current file
• Dirty tabs show ●
• Attach this file to an agent from Explorer</source>
        <translation>پرونده‌های متنی فضای کاری خود را ویرایش کنید.

• Ctrl+S پروندهٔ جاری را ذخیره می‌کند
• زبانه‌های تغییریافته ● نشان می‌دهند
• این پرونده را از کاوشگر به یک عامل پیوست کنید</translation>
    </message>
    <message>
        <source>Terminal</source>
        <translation>ترمینال</translation>
    </message>
    <message>
        <source>This tab is one terminal session.

Closing the tab hides it. Kill the process from the Terminal sidebar.</source>
        <translation>این زبانه یک نشست ترمینال است.

بستن زبانه آن را پنهان می‌کند. فرایند را از نوار کناری ترمینال متوقف کنید.</translation>
    </message>
    <message>
        <source>Inspector</source>
        <translation>بازرس</translation>
    </message>
    <message>
        <source>No tab context yet.

Open a page from the shortcuts below, or pick an existing editor tab.

Tip: Ctrl+Shift+P opens the command palette.</source>
        <translation>هنوز زبانه‌ای انتخاب نشده است.

صفحه‌ای را از میان‌برهای زیر باز کنید، یا یکی از زبانه‌های ویرایشگر را برگزینید.

نکته: Ctrl+Shift+P پالت فرمان‌ها را باز می‌کند.</translation>
    </message>
    <message>
        <source>Open Welcome tab</source>
        <translation>بازکردن زبانهٔ خوش‌آمد</translation>
    </message>
    <message>
        <source>Open Settings tab</source>
        <translation>بازکردن زبانهٔ تنظیمات</translation>
    </message>
    <message>
        <source>Open About tab</source>
        <translation>بازکردن زبانهٔ درباره</translation>
    </message>
    <message>
        <source>Toggle Output panel</source>
        <translation>نمایش یا پنهان‌کردن پنل خروجی</translation>
    </message>
</context>
<context>
    <name>BottomPanel</name>
    <message>
        <source>Problems</source>
        <translation>مشکلات</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>خروجی</translation>
    </message>
    <message>
        <source>Logs</source>
        <translation>گزارش‌ها</translation>
    </message>
    <message>
        <source>Remote SSH</source>
        <translation>‏SSH راه دور</translation>
    </message>
    <message>
        <source>Close Panel</source>
        <translation>بستن پنل</translation>
    </message>
</context>
<context>
    <name>CanvasPanel</name>
    <message>
        <source>Canvas preview · Tables &amp; charts extracted; Edit source for full TSX</source>
        <translation>پیش‌نمایش بوم · جدول‌ها و نمودارها استخراج شدند؛ برای TSX کامل، منبع را ویرایش کنید</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>تازه‌سازی</translation>
    </message>
    <message>
        <source>Edit source</source>
        <translation>ویرایش منبع</translation>
    </message>
    <message>
        <source>Canvas</source>
        <translation>بوم</translation>
    </message>
    <message>
        <source>No structured preview extracted from %1.</source>
        <translation>هیچ پیش‌نمایش ساخت‌یافته‌ای از ⁦%1⁩ استخراج نشد.</translation>
    </message>
    <message>
        <source>Use Edit source to view the TSX, or Refresh after saving.</source>
        <translation>برای دیدن TSX از «ویرایش منبع» استفاده کنید، یا پس از ذخیره تازه‌سازی کنید.</translation>
    </message>
    <message>
        <source>Could not read canvas file.</source>
        <translation>خواندن پرونده بوم ممکن نشد.</translation>
    </message>
</context>
<context>
    <name>ChatCheckpoints</name>
    <message numerus="yes">
        <source>%n file(s)</source>
        <translation>
            <numerusform>%Ln پرونده</numerusform>
        </translation>
    </message>
    <message>
        <source>• reverted all agent changes (%1)</source>
        <translation>• همهٔ تغییرات عامل برگردانده شد (%1)</translation>
    </message>
    <message>
        <source>• restored checkpoint chain (%1, %2)</source>
        <translation>• زنجیرهٔ نقطه‌های بازیابی برگردانده شد (%1، %2)</translation>
    </message>
    <message numerus="yes">
        <source>%n turn(s)</source>
        <translation>
            <numerusform>%Ln نوبت</numerusform>
        </translation>
    </message>
    <message>
        <source>• restored checkpoint (%1)</source>
        <translation>• نقطهٔ بازیابی برگردانده شد (%1)</translation>
    </message>
    <message>
        <source>• revert failed: %1</source>
        <translation>• برگرداندن ناموفق بود: %1</translation>
    </message>
    <message>
        <source>• restore failed: %1</source>
        <translation>• بازیابی ناموفق بود: %1</translation>
    </message>
    <message>
        <source>• no checkpoint to restore</source>
        <translation>• نقطهٔ بازیابی‌ای برای برگرداندن نیست</translation>
    </message>
    <message>
        <source>Restore Checkpoint</source>
        <translation>بازیابی نقطهٔ بازیابی</translation>
    </message>
    <message>
        <source>Restore files to the state before the latest agent changes?

Conversation history will be kept. This does not use Git.</source>
        <translation>پرونده‌ها به حالت پیش از آخرین تغییرات عامل برگردند؟

تاریخچهٔ گفتگو حفظ می‌شود. از گیت استفاده نمی‌شود.</translation>
    </message>
    <message>
        <source>• restoring files…</source>
        <translation>• در حال بازیابی پرونده‌ها…</translation>
    </message>
    <message>
        <source>• no agent file changes to revert</source>
        <translation>• تغییری از عامل در پرونده‌ها برای برگرداندن نیست</translation>
    </message>
    <message>
        <source>Revert All Agent Changes</source>
        <translation>برگرداندن همهٔ تغییرات عامل</translation>
    </message>
    <message>
        <source>Revert all file changes made by the agent in this conversation?

Conversation history will be kept. This does not use Git.</source>
        <translation>همهٔ تغییراتی که عامل در این گفتگو در پرونده‌ها داده است برگردانده شود؟

تاریخچهٔ گفتگو حفظ می‌شود. از گیت استفاده نمی‌شود.</translation>
    </message>
    <message>
        <source>• reverting files…</source>
        <translation>• در حال برگرداندن پرونده‌ها…</translation>
    </message>
    <message>
        <source>• no checkpoint to restore for this message</source>
        <translation>• نقطهٔ بازیابی‌ای برای این پیام نیست</translation>
    </message>
    <message numerus="yes">
        <source>Restore files to their state before this message?

This undoes this turn and all later agent file changes (%n turn(s) in the chain). Conversation history will be kept.</source>
        <translation>
            <numerusform>پرونده‌ها به حالت پیش از این پیام برگردند؟

این کار این نوبت و همهٔ تغییرات بعدی عامل در پرونده‌ها را برمی‌گرداند (%Ln نوبت در زنجیره). تاریخچهٔ گفتگو حفظ می‌شود.</numerusform>
        </translation>
    </message>
    <message>
        <source>• cannot fork from this message</source>
        <translation>• انشعاب از این پیام ممکن نیست</translation>
    </message>
    <message>
        <source>• fork failed</source>
        <translation>• انشعاب ناموفق بود</translation>
    </message>
    <message>
        <source>• left as it is, changed since the agent&apos;s change: %1</source>
        <translation>• همان‌طور که هست ماند، پس از تغییر عامل تغییر کرده بود: %1</translation>
    </message>
</context>
<context>
    <name>ChatComposer</name>
    <message>
        <source>Reasoning</source>
        <translation>استدلال</translation>
    </message>
    <message>
        <source>Reasoning effort for the selected model</source>
        <translation>میزان استدلال برای مدل انتخاب‌شده</translation>
    </message>
    <message>
        <source>Reasoning effort</source>
        <translation>میزان استدلال</translation>
    </message>
    <message>
        <source>Send (Enter) · New line (Shift+Enter)</source>
        <translation>فرستادن (Enter) · سطر تازه (Shift+Enter)</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>توقف</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>ادامه</translation>
    </message>
    <message>
        <source>Restore Checkpoint</source>
        <translation>بازیابی نقطهٔ بازیابی</translation>
    </message>
    <message>
        <source>Undo the latest agent file changes (same as restoring the last checkpoint)</source>
        <translation>واگرد آخرین تغییرات عامل در پرونده‌ها (همانند بازیابی آخرین نقطهٔ بازیابی)</translation>
    </message>
    <message>
        <source>Attach file</source>
        <translation>پیوست پرونده</translation>
    </message>
    <message>
        <source>More</source>
        <translation>بیشتر</translation>
    </message>
    <message>
        <source>Plan, search, build anything…</source>
        <translation>برنامه‌ریزی، جستجو، ساختن هر چیز…</translation>
    </message>
    <message>
        <source>Agent</source>
        <translation>عامل</translation>
    </message>
    <message>
        <source>Plan</source>
        <translation>برنامه</translation>
    </message>
    <message>
        <source>Ask</source>
        <translation>پرسش</translation>
    </message>
    <message>
        <source>Debug</source>
        <translation>اشکال‌زدایی</translation>
    </message>
    <message>
        <source>Fast</source>
        <translation>سریع</translation>
    </message>
    <message>
        <source>Fast mode</source>
        <translation>حالت سریع</translation>
    </message>
    <message>
        <source>Toggle fast mode for the selected model</source>
        <translation>روشن یا خاموش‌کردن حالت سریع برای مدل انتخاب‌شده</translation>
    </message>
    <message>
        <source>Use Explorer to attach a file on the remote host (right-click → Attach to Chat).</source>
        <translation>برای پیوست پرونده‌ای روی میزبان دوردست از کاوشگر استفاده کنید (کلیک راست ← پیوست به گفتگو).</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>حذف</translation>
    </message>
    <message>
        <source>Folders</source>
        <translation>پوشه‌ها</translation>
    </message>
    <message>
        <source>Files</source>
        <translation>پرونده‌ها</translation>
    </message>
    <message>
        <source>Terminal</source>
        <translation>ترمینال</translation>
    </message>
    <message>
        <source>Terminals</source>
        <translation>ترمینال‌ها</translation>
    </message>
    <message>
        <source>No terminal sessions yet</source>
        <translation>هنوز نشست ترمینالی نیست</translation>
    </message>
    <message>
        <source>Chat</source>
        <translation>گفتگو</translation>
    </message>
    <message>
        <source>Chats</source>
        <translation>گفتگوها</translation>
    </message>
    <message>
        <source>No other conversations</source>
        <translation>گفتگوی دیگری نیست</translation>
    </message>
    <message>
        <source>Git</source>
        <translation>گیت</translation>
    </message>
    <message>
        <source>Commit (Diff of Working State)</source>
        <translation>کامیت (تفاوت حالت کاری)</translation>
    </message>
    <message>
        <source>Branch (Diff with Main)</source>
        <translation>شاخه (تفاوت با Main)</translation>
    </message>
    <message>
        <source>Browser</source>
        <translation>مرورگر</translation>
    </message>
    <message>
        <source>Built-in browser</source>
        <translation>مرورگر درونی</translation>
    </message>
    <message>
        <source>Choose how automatic model selection is optimized</source>
        <translation>چگونگی بهینه‌سازی انتخاب خودکار مدل را برگزینید</translation>
    </message>
    <message>
        <source>Choose a specific model to control Fast mode</source>
        <translation>برای کنترل حالت سریع یک مدل مشخص برگزینید</translation>
    </message>
    <message>
        <source>Use fast mode for the selected model</source>
        <translation>استفاده از حالت سریع برای مدل انتخاب‌شده</translation>
    </message>
    <message>
        <source>Sign in to load models.</source>
        <translation>برای بارگذاری مدل‌ها وارد شوید.</translation>
    </message>
    <message>
        <source>Optimize</source>
        <translation>بهینه‌سازی</translation>
    </message>
    <message>
        <source>Effort</source>
        <translation>تلاش</translation>
    </message>
    <message>
        <source>XHigh</source>
        <translation>خیلی زیاد</translation>
    </message>
</context>
<context>
    <name>ChatErrorMessages</name>
    <message>
        <source>Sign in required.
Open Account and sign in to Vorlix, then retry.</source>
        <translation>ورود لازم است.
حساب را باز کنید و وارد Vorlix شوید، سپس دوباره تلاش کنید.</translation>
    </message>
    <message>
        <source>This model is disabled in your account preferences.
Enable it under Settings → Models, or clear the enabled-models list.</source>
        <translation>این مدل در ترجیحات حساب شما غیرفعال است.
آن را در تنظیمات ← مدل‌ها فعال کنید، یا فهرست مدل‌های فعال را پاک کنید.</translation>
    </message>
    <message>
        <source>The selected model is unavailable.
Choose another model from the chat model picker.</source>
        <translation>مدل انتخاب‌شده در دسترس نیست.
مدل دیگری را از انتخابگر مدل گفتگو برگزینید.</translation>
    </message>
    <message>
        <source>No internet connection.
Your account session is still saved locally. Reconnect and retry the turn.</source>
        <translation>اتصال اینترنت برقرار نیست.
نشست حساب شما همچنان روی این رایانه ذخیره است. دوباره وصل شوید و این نوبت را تکرار کنید.</translation>
    </message>
    <message>
        <source>Cloud API is not configured.
Check the Vorlix server URL in settings, then retry.</source>
        <translation>‏API ابری پیکربندی نشده است.
نشانی سرور Vorlix را در تنظیمات بررسی کنید، سپس دوباره تلاش کنید.</translation>
    </message>
    <message>
        <source>The AI provider is temporarily unavailable.
Wait a moment and retry. If it keeps failing, try another model.</source>
        <translation>ارائه‌دهندهٔ هوش مصنوعی موقتاً در دسترس نیست.
لحظه‌ای صبر کنید و دوباره تلاش کنید. اگر باز هم ناموفق بود، مدل دیگری را امتحان کنید.</translation>
    </message>
    <message>
        <source>Too many requests right now.
Wait a few seconds and retry.</source>
        <translation>در حال حاضر درخواست‌ها بیش از حد است.
چند ثانیه صبر کنید و دوباره تلاش کنید.</translation>
    </message>
    <message>
        <source>The model request timed out.
Retry the turn, or try a smaller prompt / different model.</source>
        <translation>مهلت درخواست مدل به پایان رسید.
نوبت را تکرار کنید، یا درخواست کوتاه‌تر یا مدل دیگری را امتحان کنید.</translation>
    </message>
    <message>
        <source>Direct OpenAI provider mode is not supported.
Use Settings → Agents → Bring your own key (proxy through Vorlix cloud).</source>
        <translation>حالت ارائه‌دهندهٔ مستقیم OpenAI پشتیبانی نمی‌شود.
از تنظیمات ← عامل‌ها ← کلید شخصی (از طریق ابر Vorlix) استفاده کنید.</translation>
    </message>
    <message>
        <source>Bring-your-own-key could not be used for this model.
Check Settings → Agents → API keys, or pick a cloud model.</source>
        <translation>کلید شخصی برای این مدل قابل استفاده نبود.
تنظیمات ← عامل‌ها ← کلیدهای API را بررسی کنید، یا یک مدل ابری برگزینید.</translation>
    </message>
    <message>
        <source>Agent stopped.</source>
        <translation>عامل متوقف شد.</translation>
    </message>
    <message>
        <source>The tool was rejected.</source>
        <translation>ابزار رد شد.</translation>
    </message>
    <message>
        <source>Something went wrong: %1</source>
        <translation>مشکلی پیش آمد: ⁦%1⁩</translation>
    </message>
    <message>
        <source>Something went wrong (%1).</source>
        <translation>مشکلی پیش آمد (⁦%1⁩).</translation>
    </message>
    <message>
        <source>Something went wrong. Retry the turn, or check Account and Settings.</source>
        <translation>مشکلی پیش آمد. نوبت را تکرار کنید، یا حساب و تنظیمات را بررسی کنید.</translation>
    </message>
</context>
<context>
    <name>ChatFileChangeCard</name>
    <message>
        <source>Reject</source>
        <translation>رد</translation>
    </message>
    <message>
        <source>Discard this staged edit</source>
        <translation>دور انداختن این ویرایش آماده</translation>
    </message>
    <message>
        <source>Accept</source>
        <translation>پذیرش</translation>
    </message>
    <message>
        <source>Write this staged edit to disk</source>
        <translation>نوشتن این ویرایش آماده روی دیسک</translation>
    </message>
    <message>
        <source>Show less</source>
        <translation>نمایش کمتر</translation>
    </message>
    <message>
        <source>Show more · %1 lines</source>
        <translation>نمایش بیشتر · ⁦%1⁩ خط</translation>
    </message>
    <message>
        <source>Keep this change</source>
        <translation>نگه داشتن این تغییر</translation>
    </message>
    <message>
        <source>Undo this change</source>
        <translation>بازگرداندن این تغییر</translation>
    </message>
</context>
<context>
    <name>ChatPage</name>
    <message>
        <source>Summarizing chat context</source>
        <translation>در حال خلاصه‌کردن زمینهٔ گفتگو</translation>
    </message>
    <message>
        <source>Retrying</source>
        <translation>تلاش دوباره</translation>
    </message>
    <message>
        <source>Waiting for approval</source>
        <translation>در انتظار تأیید</translation>
    </message>
    <message>
        <source>Taking longer than usual</source>
        <translation>بیش از معمول طول می‌کشد</translation>
    </message>
    <message>
        <source>Planning next moves</source>
        <translation>برنامه‌ریزی گام‌های بعدی</translation>
    </message>
    <message>
        <source>Thinking is taking longer than usual</source>
        <translation>فکرکردن بیش از معمول طول می‌کشد</translation>
    </message>
    <message>
        <source>Thinking</source>
        <translation>در حال فکرکردن</translation>
    </message>
    <message numerus="yes">
        <source>Explored %n file(s)</source>
        <translation>
            <numerusform>%Ln پرونده کاویده شد</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Searched %n file(s)</source>
        <translation>
            <numerusform>%Ln پرونده جستجو شد</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n search(es)</source>
        <translation>
            <numerusform>%Ln جستجو</numerusform>
        </translation>
    </message>
    <message>
        <source>Edit attempted</source>
        <translation>ویرایش امتحان شد</translation>
    </message>
    <message>
        <source>Editing</source>
        <translation>در حال ویرایش</translation>
    </message>
    <message>
        <source>Running command</source>
        <translation>در حال اجرای فرمان</translation>
    </message>
    <message>
        <source>Waiting</source>
        <translation>در انتظار</translation>
    </message>
    <message>
        <source>Working</source>
        <translation>در حال کار</translation>
    </message>
    <message numerus="yes">
        <source>%n edit(s)</source>
        <translation>
            <numerusform>%Ln ویرایش</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s)</source>
        <translation>
            <numerusform>%Ln پرونده</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Ran %n command(s)</source>
        <translation>
            <numerusform>%Ln فرمان اجرا شد</numerusform>
        </translation>
    </message>
    <message>
        <source>• restore failed: %1</source>
        <translation>• بازیابی ناموفق بود: %1</translation>
    </message>
    <message>
        <source>Restore Checkpoint</source>
        <translation>بازیابی نقطهٔ بازیابی</translation>
    </message>
    <message>
        <source>• cannot start agent (busy or at capacity)</source>
        <translation>• شروع عامل ممکن نیست (مشغول است یا ظرفیت پر است)</translation>
    </message>
    <message>
        <source>Editing this message will restore files to their state before it and remove all later messages in this chat.

Continue?</source>
        <translation>ویرایش این پیام پرونده‌ها را به حالت پیش از آن برمی‌گرداند و همهٔ پیام‌های بعدی این گفتگو را حذف می‌کند.

ادامه می‌دهید؟</translation>
    </message>
    <message>
        <source>Editing this message will remove all later messages in this chat.

Continue?</source>
        <translation>ویرایش این پیام همهٔ پیام‌های بعدی این گفتگو را حذف می‌کند.

ادامه می‌دهید؟</translation>
    </message>
    <message>
        <source>Edit message</source>
        <translation>ویرایش پیام</translation>
    </message>
    <message>
        <source>• could not rewind conversation</source>
        <translation>• برگرداندن گفتگو ممکن نشد</translation>
    </message>
    <message>
        <source>New agent</source>
        <translation>عامل تازه</translation>
    </message>
    <message>
        <source>Sign in to use cloud agents.</source>
        <translation>برای استفاده از عامل‌های ابری وارد شوید.</translation>
    </message>
    <message>
        <source>Open a folder before sending — the agent works inside your workspace.</source>
        <translation>پیش از فرستادن پوشه‌ای باز کنید — عامل درون فضای کاری شما کار می‌کند.</translation>
    </message>
    <message>
        <source>Too many agents are running at once (max %1). Wait for one to finish.</source>
        <translation>عامل‌های زیادی هم‌زمان در حال اجرا هستند (حداکثر %1). صبر کنید تا یکی تمام شود.</translation>
    </message>
    <message>
        <source>this workspace</source>
        <translation>این فضای کاری</translation>
    </message>
    <message>
        <source>Explain this folder</source>
        <translation>توضیح این پوشه</translation>
    </message>
    <message>
        <source>Explain the structure of %1 and what I should know before editing.</source>
        <translation>ساختار %1 را توضیح بده و بگو پیش از ویرایش چه باید بدانم.</translation>
    </message>
    <message>
        <source>Explain the structure of %1, focusing on %2 and what I should know before editing it.</source>
        <translation>ساختار %1 را با تمرکز بر %2 توضیح بده و بگو پیش از ویرایش آن چه باید بدانم.</translation>
    </message>
    <message>
        <source>Find bugs</source>
        <translation>یافتن اشکال‌ها</translation>
    </message>
    <message>
        <source>Scan %1 for likely bugs and propose fixes.</source>
        <translation>%1 را برای اشکال‌های احتمالی بررسی کن و اصلاح‌هایی پیشنهاد بده.</translation>
    </message>
    <message>
        <source>Scan %1 for likely bugs near %2 and propose fixes.</source>
        <translation>%1 را برای اشکال‌های احتمالی در نزدیکی %2 بررسی کن و اصلاح‌هایی پیشنهاد بده.</translation>
    </message>
    <message>
        <source>Write tests</source>
        <translation>نوشتن آزمون</translation>
    </message>
    <message>
        <source>Add tests for the most important untested behavior in %1.</source>
        <translation>برای مهم‌ترین رفتارهای آزموده‌نشده در %1 آزمون بنویس.</translation>
    </message>
    <message>
        <source>Add tests for the most important untested behavior around %2 in %1.</source>
        <translation>برای مهم‌ترین رفتارهای آزموده‌نشده پیرامون %2 در %1 آزمون بنویس.</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>ادامه</translation>
    </message>
    <message>
        <source>Revert all agent changes</source>
        <translation>برگرداندن همهٔ تغییرات عامل</translation>
    </message>
    <message>
        <source>Review the latest git commit. Approach: %1. Include untracked: %2. Include submodules: %3.</source>
        <translation>آخرین کامیت گیت را بازبینی کن. روش: %1. شامل پرونده‌های ردیابی‌نشده: %2. شامل زیرماژول‌ها: %3.</translation>
    </message>
    <message>
        <source>Review the files changed in the last turn (%1). Approach: %2. Include submodules: %3.</source>
        <translation>پرونده‌هایی را که در نوبت قبل تغییر کرده‌اند بازبینی کن (%1). روش: %2. شامل زیرماژول‌ها: %3.</translation>
    </message>
    <message>
        <source>Commit review</source>
        <translation>بازبینی کامیت</translation>
    </message>
    <message>
        <source>Chat context summarized</source>
        <translation>زمینهٔ گفتگو خلاصه شد</translation>
    </message>
    <message>
        <source>Summarization stopped</source>
        <translation>خلاصه‌سازی متوقف شد</translation>
    </message>
    <message>
        <source>Agent</source>
        <translation>عامل</translation>
    </message>
    <message>
        <source>This agent was interrupted when Vorlix last quit. Use More → Continue to resume.</source>
        <translation>این عامل هنگام بسته‌شدن قبلی Vorlix قطع شد. برای ادامه از «بیشتر ← ادامه» استفاده کنید.</translation>
    </message>
    <message>
        <source>Allow</source>
        <translation>اجازه</translation>
    </message>
    <message>
        <source>Always Allow</source>
        <translation>همیشه اجازه</translation>
    </message>
    <message>
        <source>Deny</source>
        <translation>رد</translation>
    </message>
    <message>
        <source>Ask Vorlix to edit, explain, or run something. @ files, folders, terminals, chats, or git.</source>
        <translation>از Vorlix بخواهید چیزی را ویرایش، توضیح یا اجرا کند. با @ به پرونده‌ها، پوشه‌ها، ترمینال‌ها، گفتگوها یا گیت اشاره کنید.</translation>
    </message>
    <message>
        <source>Plan todos</source>
        <translation>برنامه‌ریزی کارها</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>باز کردن</translation>
    </message>
    <message>
        <source>Build</source>
        <translation>ساختن</translation>
    </message>
    <message>
        <source>Open log</source>
        <translation>بازکردن گزارش</translation>
    </message>
    <message>
        <source>Live debug log…</source>
        <translation>گزارش زندهٔ اشکال‌زدایی…</translation>
    </message>
    <message>
        <source>Open a workspace first.</source>
        <translation>ابتدا یک فضای کاری باز کنید.</translation>
    </message>
    <message>
        <source>Canvas ready · %1 — opened as visual panel beside the editor</source>
        <translation>بوم آماده است · %1 — به‌صورت پنل دیداری کنار ویرایشگر باز شد</translation>
    </message>
    <message>
        <source>Open a workspace before applying code.</source>
        <translation>پیش از اعمال کد یک فضای کاری باز کنید.</translation>
    </message>
    <message>
        <source>Apply failed: %1</source>
        <translation>اعمال ناموفق بود: %1</translation>
    </message>
    <message>
        <source>The user confirmed the plan at `%1`. You are now in agent mode. Implement the plan and its todos: make the necessary code changes, verify with a small budget, and end with a user-visible summary. Do not rewrite the plan unless blocked.</source>
        <translation>The user confirmed the plan at `%1`. You are now in agent mode. Implement the plan and its todos: make the necessary code changes, verify with a small budget, and end with a user-visible summary. Do not rewrite the plan unless blocked.</translation>
    </message>
    <message>
        <source>Debug mode · instrument with runtime evidence · log: %1</source>
        <translation>حالت اشکال‌زدایی · با شواهد زمان اجرا ابزارگذاری کنید · گزارش: %1</translation>
    </message>
    <message>
        <source>(debug log not readable yet)</source>
        <translation>(گزارش اشکال‌زدایی هنوز خواندنی نیست)</translation>
    </message>
    <message>
        <source>(empty debug log — write evidence here)</source>
        <translation>(گزارش اشکال‌زدایی خالی است — شواهد را اینجا بنویسید)</translation>
    </message>
    <message>
        <source>Continue from where you left off.</source>
        <translation>Continue from where you left off.</translation>
    </message>
    <message>
        <source>Reproduction steps · run these and share the outcome</source>
        <translation>گام‌های بازتولید · این‌ها را اجرا کنید و نتیجه را بگویید</translation>
    </message>
    <message>
        <source>Reproduce:
%1</source>
        <translation>بازتولید:
%1</translation>
    </message>
    <message>
        <source>Please review the attached files.</source>
        <translation>Please review the attached files.</translation>
    </message>
    <message>
        <source>Sign in to use cloud AI.</source>
        <translation>برای استفاده از هوش مصنوعی ابری وارد شوید.</translation>
    </message>
    <message>
        <source>Agent review</source>
        <translation>بازبینی عامل</translation>
    </message>
    <message>
        <source>Follow-up: ask me to explain the diff, write tests, or commit the changes.</source>
        <translation>گام بعد: از من بخواهید تفاوت‌ها را توضیح دهم، آزمون بنویسم یا تغییرات را کامیت کنم.</translation>
    </message>
    <message>
        <source>Agent stopped — press Continue to resume with a follow-up.</source>
        <translation>عامل متوقف شد — برای ادامه با یک پیام پیگیری، «ادامه» را بزنید.</translation>
    </message>
    <message>
        <source>Todos · %1/%2</source>
        <translation>کارها · %1/%2</translation>
    </message>
    <message>
        <source>Plan ready · %1 — review, then Build to execute in Agent mode</source>
        <translation>برنامه آماده است · %1 — بازبینی کنید، سپس برای اجرا در حالت عامل «ساختن» را بزنید</translation>
    </message>
    <message>
        <source>Waiting for permission</source>
        <translation>در انتظار اجازه</translation>
    </message>
    <message>
        <source>Waiting for permission · %1</source>
        <translation>در انتظار اجازه · %1</translation>
    </message>
    <message>
        <source>Subagent finished</source>
        <translation>زیرعامل تمام شد</translation>
    </message>
    <message>
        <source>Subagent stopped</source>
        <translation>زیرعامل متوقف شد</translation>
    </message>
    <message>
        <source>Create failed: %1 (%2)</source>
        <translation>ساختن ناموفق بود: %1 (%2)</translation>
    </message>
    <message>
        <source>You</source>
        <translation>شما</translation>
    </message>
    <message>
        <source>Agent needs your input</source>
        <translation>عامل به پاسخ شما نیاز دارد</translation>
    </message>
    <message>
        <source>Submit answers</source>
        <translation>فرستادن پاسخ‌ها</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>ردشدن</translation>
    </message>
    <message>
        <source>Accept mode switch?</source>
        <translation>تغییر حالت پذیرفته شود؟</translation>
    </message>
    <message>
        <source>From: %1 → To: %2</source>
        <translation>از: %1 ← به: %2</translation>
    </message>
    <message>
        <source>(unknown)</source>
        <translation>(نامشخص)</translation>
    </message>
    <message>
        <source>Accept</source>
        <translation>پذیرفتن</translation>
    </message>
    <message>
        <source>Accept · %1</source>
        <translation>پذیرفتن · %1</translation>
    </message>
    <message>
        <source>Reject</source>
        <translation>ردکردن</translation>
    </message>
    <message>
        <source>Always allow mode switches</source>
        <translation>همیشه اجازهٔ تغییر حالت</translation>
    </message>
    <message>
        <source>Sets auto_approve_mode_transitions for future switches</source>
        <translation>auto_approve_mode_transitions را برای تغییرهای بعدی تنظیم می‌کند</translation>
    </message>
    <message>
        <source>Build this plan?</source>
        <translation>این برنامه ساخته شود؟</translation>
    </message>
    <message>
        <source>Plan: %1</source>
        <translation>برنامه: %1</translation>
    </message>
    <message>
        <source>Accept switches to Agent mode and implements the plan. Reject keeps Plan mode.</source>
        <translation>پذیرفتن به حالت عامل می‌رود و برنامه را اجرا می‌کند. ردکردن در حالت برنامه می‌ماند.</translation>
    </message>
    <message>
        <source>MCP authentication required</source>
        <translation>احراز هویت MCP لازم است</translation>
    </message>
    <message>
        <source>Server: %1%2</source>
        <translation>سرور: %1%2</translation>
    </message>
    <message>
        <source>Open Settings → MCP to set credentials, then Retry.</source>
        <translation>برای تنظیم اطلاعات ورود تنظیمات ← MCP را باز کنید، سپس دوباره تلاش کنید.</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>تلاش دوباره</translation>
    </message>
    <message>
        <source>Open MCP settings</source>
        <translation>بازکردن تنظیمات MCP</translation>
    </message>
    <message>
        <source>Configure MCP server credentials, then click Retry</source>
        <translation>اطلاعات ورود سرور MCP را تنظیم کنید، سپس «تلاش دوباره» را بزنید</translation>
    </message>
    <message>
        <source>Shell needs approval</source>
        <translation>پوسته به تأیید نیاز دارد</translation>
    </message>
    <message>
        <source>Description: %1</source>
        <translation>توضیح: %1</translation>
    </message>
    <message>
        <source>Command:</source>
        <translation>فرمان:</translation>
    </message>
    <message>
        <source>Allow this command pattern for the rest of this session</source>
        <translation>اجازهٔ این الگوی فرمان تا پایان این نشست</translation>
    </message>
    <message>
        <source>Grants only this exact command</source>
        <translation>فقط همین فرمان را مجاز می‌کند</translation>
    </message>
    <message>
        <source>Grants commands starting with: %1</source>
        <translation>فرمان‌هایی را که با این آغاز می‌شوند مجاز می‌کند: %1</translation>
    </message>
    <message>
        <source>Network access</source>
        <translation>دسترسی به شبکه</translation>
    </message>
    <message>
        <source>URL: %1</source>
        <translation>نشانی: %1</translation>
    </message>
    <message>
        <source>Search: %1</source>
        <translation>جستجو: %1</translation>
    </message>
    <message>
        <source>MCP: %1%2</source>
        <translation>MCP: %1%2</translation>
    </message>
    <message>
        <source>Tool: %1</source>
        <translation>ابزار: %1</translation>
    </message>
    <message>
        <source>Always allow network</source>
        <translation>همیشه اجازهٔ شبکه</translation>
    </message>
    <message>
        <source>Remember network approval for this session when supported</source>
        <translation>به‌خاطرسپردن اجازهٔ شبکه برای این نشست، در صورت امکان</translation>
    </message>
    <message>
        <source>Write file?</source>
        <translation>پرونده نوشته شود؟</translation>
    </message>
    <message>
        <source>Delete file?</source>
        <translation>پرونده حذف شود؟</translation>
    </message>
    <message>
        <source>file</source>
        <translation>پرونده</translation>
    </message>
    <message>
        <source>Allow write</source>
        <translation>اجازهٔ نوشتن</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>حذف</translation>
    </message>
    <message>
        <source>Git push?</source>
        <translation>پوش گیت انجام شود؟</translation>
    </message>
    <message>
        <source>Remote: %1 · Branch: %2</source>
        <translation>مخزن دوردست: %1 · شاخه: %2</translation>
    </message>
    <message>
        <source>Push</source>
        <translation>پوش</translation>
    </message>
    <message>
        <source>Permission required: %1
Tool: %2
Allow this action?</source>
        <translation>اجازه لازم است: %1
ابزار: %2
این کار مجاز شود؟</translation>
    </message>
    <message>
        <source>tool</source>
        <translation>ابزار</translation>
    </message>
    <message numerus="yes">
        <source>… %n more line(s)</source>
        <translation>
            <numerusform>… %Ln خط دیگر</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ChatPermissionCard</name>
    <message>
        <source>Allow</source>
        <translation>اجازه</translation>
    </message>
    <message>
        <source>Always Allow</source>
        <translation>همیشه اجازه</translation>
    </message>
    <message>
        <source>Deny</source>
        <translation>رد</translation>
    </message>
</context>
<context>
    <name>ChatQueueStrip</name>
    <message>
        <source>Send now</source>
        <translation>اکنون بفرست</translation>
    </message>
    <message>
        <source>Edit queued message</source>
        <translation>ویرایش پیام در صف</translation>
    </message>
    <message>
        <source>Remove from queue</source>
        <translation>حذف از صف</translation>
    </message>
</context>
<context>
    <name>ChatReviewStrip</name>
    <message numerus="yes">
        <source>%n file(s)</source>
        <translation>
            <numerusform>%Ln پرونده</numerusform>
        </translation>
    </message>
    <message>
        <source>Keep All</source>
        <translation>نگه‌داشتن همه</translation>
    </message>
    <message>
        <source>Keep every pending agent edit</source>
        <translation>نگه‌داشتن همهٔ ویرایش‌های در انتظار عامل</translation>
    </message>
    <message>
        <source>Undo All</source>
        <translation>واگرد همه</translation>
    </message>
    <message>
        <source>Discard every pending agent edit</source>
        <translation>دورریختن همهٔ ویرایش‌های در انتظار عامل</translation>
    </message>
    <message>
        <source>Discard every pending agent change?</source>
        <translation>همهٔ تغییرات در انتظار عامل دور ریخته شود؟</translation>
    </message>
</context>
<context>
    <name>ChatSlimDiffView</name>
    <message numerus="yes">
        <source>%n unchanged line(s)</source>
        <translation>
            <numerusform>%Ln خط بدون تغییر</numerusform>
        </translation>
    </message>
    <message>
        <source>…</source>
        <translation>…</translation>
    </message>
</context>
<context>
    <name>ChatTranscriptView</name>
    <message>
        <source>Edit message — restore files to this point and resend</source>
        <translation>ویرایش پیام — پرونده‌ها را به این نقطه برگردان و دوباره بفرست</translation>
    </message>
    <message>
        <source>Restore Checkpoint — revert files to their state before this message (keeps chat history)</source>
        <translation>بازیابی نقطهٔ بازیابی — پرونده‌ها را به حالت پیش از این پیام برگردان (تاریخچهٔ گفتگو می‌ماند)</translation>
    </message>
    <message>
        <source>Fork chat — open a new conversation with history up to this message</source>
        <translation>انشعاب گفتگو — گفتگوی تازه‌ای با تاریخچه تا این پیام باز کن</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>لغو</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>فرستادن</translation>
    </message>
    <message>
        <source>No file changes to restore for this message yet</source>
        <translation>هنوز تغییری در پرونده‌ها برای بازیابی این پیام نیست</translation>
    </message>
    <message>
        <source>Large change — open the file to review.</source>
        <translation>تغییر بزرگ — برای بازبینی پرونده را باز کنید.</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>رونوشت</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>اعمال</translation>
    </message>
    <message>
        <source>Applied</source>
        <translation>اعمال شد</translation>
    </message>
    <message>
        <source>Read</source>
        <translation>خوانده شد</translation>
    </message>
    <message>
        <source>Reading</source>
        <translation>در حال خواندن</translation>
    </message>
    <message>
        <source>Grepped</source>
        <translation>جستجو شد</translation>
    </message>
    <message>
        <source>Grepping</source>
        <translation>در حال جستجو</translation>
    </message>
    <message>
        <source>Searched files</source>
        <translation>پرونده‌ها جستجو شد</translation>
    </message>
    <message>
        <source>Searching files</source>
        <translation>در حال جستجوی پرونده‌ها</translation>
    </message>
    <message>
        <source>Ran</source>
        <translation>اجرا شد</translation>
    </message>
    <message>
        <source>Running</source>
        <translation>در حال اجرا</translation>
    </message>
    <message>
        <source>Waited</source>
        <translation>صبر شد</translation>
    </message>
    <message>
        <source>Waiting</source>
        <translation>در انتظار</translation>
    </message>
    <message>
        <source>Wrote</source>
        <translation>نوشته شد</translation>
    </message>
    <message>
        <source>Writing</source>
        <translation>در حال نوشتن</translation>
    </message>
    <message>
        <source>Deleted</source>
        <translation>حذف شد</translation>
    </message>
    <message>
        <source>Deleting</source>
        <translation>در حال حذف</translation>
    </message>
    <message>
        <source>Edited</source>
        <translation>ویرایش شد</translation>
    </message>
    <message>
        <source>Editing</source>
        <translation>در حال ویرایش</translation>
    </message>
    <message>
        <source>Searched web</source>
        <translation>در وب جستجو شد</translation>
    </message>
    <message>
        <source>Searching web</source>
        <translation>در حال جستجو در وب</translation>
    </message>
    <message>
        <source>Fetched</source>
        <translation>دریافت شد</translation>
    </message>
    <message>
        <source>Fetching</source>
        <translation>در حال دریافت</translation>
    </message>
    <message>
        <source>Searched</source>
        <translation>جستجو شد</translation>
    </message>
    <message>
        <source>Searching</source>
        <translation>در حال جستجو</translation>
    </message>
    <message>
        <source>Created plan</source>
        <translation>برنامه ساخته شد</translation>
    </message>
    <message>
        <source>Creating plan</source>
        <translation>در حال ساختن برنامه</translation>
    </message>
    <message>
        <source>Updated todos</source>
        <translation>کارها به‌روز شد</translation>
    </message>
    <message>
        <source>Updating todos</source>
        <translation>در حال به‌روزکردن کارها</translation>
    </message>
    <message>
        <source>Read todos</source>
        <translation>کارها خوانده شد</translation>
    </message>
    <message>
        <source>Reading todos</source>
        <translation>در حال خواندن کارها</translation>
    </message>
    <message>
        <source>Completed task</source>
        <translation>کار انجام شد</translation>
    </message>
    <message>
        <source>Working on task</source>
        <translation>در حال انجام کار</translation>
    </message>
    <message>
        <source>Switched mode</source>
        <translation>حالت تغییر کرد</translation>
    </message>
    <message>
        <source>Switching mode</source>
        <translation>در حال تغییر حالت</translation>
    </message>
    <message>
        <source>Listed</source>
        <translation>فهرست شد</translation>
    </message>
    <message>
        <source>Listing</source>
        <translation>در حال فهرست‌کردن</translation>
    </message>
    <message>
        <source>Read lints</source>
        <translation>خطاها خوانده شد</translation>
    </message>
    <message>
        <source>Reading lints</source>
        <translation>در حال خواندن خطاها</translation>
    </message>
    <message>
        <source>Tool</source>
        <translation>ابزار</translation>
    </message>
    <message>
        <source>Exploring</source>
        <translation>در حال کاویدن</translation>
    </message>
    <message>
        <source>Explored</source>
        <translation>کاویده شد</translation>
    </message>
    <message>
        <source>Edit attempted</source>
        <translation>ویرایش امتحان شد</translation>
    </message>
    <message>
        <source>Working</source>
        <translation>در حال کار</translation>
    </message>
    <message>
        <source>Working with %1</source>
        <translation>در حال کار با ⁦%1⁩</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>ناموفق</translation>
    </message>
    <message>
        <source>Finished</source>
        <translation>تمام شد</translation>
    </message>
    <message>
        <source>Finished %1</source>
        <translation>⁦%1⁩ تمام شد</translation>
    </message>
    <message>
        <source>sleep</source>
        <translation>خواب</translation>
    </message>
    <message>
        <source>Waiting…</source>
        <translation>در انتظار…</translation>
    </message>
    <message>
        <source>Waiting up %1 sec</source>
        <translation>انتظار تا ⁦%1⁩ ثانیه</translation>
    </message>
    <message>
        <source>Waiting up %1 min %2 sec</source>
        <translation>انتظار تا ⁦%1⁩ دقیقه و ⁦%2⁩ ثانیه</translation>
    </message>
    <message>
        <source>Thinking</source>
        <translation>در حال فکرکردن</translation>
    </message>
    <message numerus="yes">
        <source>Thought for %n second(s)</source>
        <translation>
            <numerusform>%Ln ثانیه فکر کرد</numerusform>
        </translation>
    </message>
    <message>
        <source>Thought</source>
        <translation>فکر کرد</translation>
    </message>
    <message>
        <source>Something went wrong</source>
        <translation>مشکلی پیش آمد</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>تلاش دوباره</translation>
    </message>
    <message numerus="yes">
        <source>Changed %n file(s)</source>
        <translation>
            <numerusform>%Ln پرونده تغییر کرد</numerusform>
        </translation>
    </message>
    <message>
        <source>failed</source>
        <translation>ناموفق</translation>
    </message>
    <message>
        <source>Stop subagent</source>
        <translation>توقف زیرعامل</translation>
    </message>
    <message>
        <source>Open subagent transcript</source>
        <translation>بازکردن متن گفتگوی زیرعامل</translation>
    </message>
    <message>
        <source>%1 · %2 ms</source>
        <translation>⁦%1⁩ · ⁦%2⁩ میلی‌ثانیه</translation>
    </message>
    <message numerus="yes">
        <source>%n file(s)</source>
        <translation>
            <numerusform>%Ln پرونده</numerusform>
        </translation>
    </message>
    <message>
        <source>Scroll to bottom</source>
        <translation>پیمایش به پایین</translation>
    </message>
    <message>
        <source>Accept</source>
        <translation>پذیرش</translation>
    </message>
    <message>
        <source>Reject</source>
        <translation>رد</translation>
    </message>
</context>
<context>
    <name>CommandPalette</name>
    <message>
        <source>New Window</source>
        <translation>پنجره جدید</translation>
    </message>
    <message>
        <source>File · Ctrl+Shift+N</source>
        <translation>پرونده · Ctrl+Shift+N</translation>
    </message>
    <message>
        <source>Open Folder…</source>
        <translation>باز کردن پوشه…</translation>
    </message>
    <message>
        <source>File</source>
        <translation>پرونده</translation>
    </message>
    <message>
        <source>Open Folder in New Window…</source>
        <translation>باز کردن پوشه در پنجره جدید…</translation>
    </message>
    <message>
        <source>Connect to Host…</source>
        <translation>اتصال به میزبان…</translation>
    </message>
    <message>
        <source>File · SSH</source>
        <translation>پرونده · SSH</translation>
    </message>
    <message>
        <source>Connect to Host in New Window…</source>
        <translation>اتصال به میزبان در پنجره جدید…</translation>
    </message>
    <message>
        <source>Open Remote Folder…</source>
        <translation>باز کردن پوشه راه دور…</translation>
    </message>
    <message>
        <source>Forward a Port…</source>
        <translation>هدایت یک درگاه…</translation>
    </message>
    <message>
        <source>SSH</source>
        <translation>SSH</translation>
    </message>
    <message>
        <source>Detect Listen Ports…</source>
        <translation>یافتن درگاه‌های در حال شنود…</translation>
    </message>
    <message>
        <source>Kill Remote Host…</source>
        <translation>متوقف کردن میزبان راه دور…</translation>
    </message>
    <message>
        <source>Focus Agents</source>
        <translation>تمرکز روی عامل‌ها</translation>
    </message>
    <message>
        <source>AI · Ctrl+Shift+A</source>
        <translation>هوش مصنوعی · Ctrl+Shift+A</translation>
    </message>
    <message>
        <source>New Agent</source>
        <translation>عامل جدید</translation>
    </message>
    <message>
        <source>AI · Ctrl+Shift+L</source>
        <translation>هوش مصنوعی · Ctrl+Shift+L</translation>
    </message>
    <message>
        <source>Hide Agent Tab</source>
        <translation>پنهان کردن زبانه عامل</translation>
    </message>
    <message>
        <source>AI · keeps the agent running</source>
        <translation>هوش مصنوعی · عامل به کار ادامه می‌دهد</translation>
    </message>
    <message>
        <source>Open Settings</source>
        <translation>باز کردن تنظیمات</translation>
    </message>
    <message>
        <source>Open Welcome</source>
        <translation>باز کردن صفحه خوش‌آمد</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>راهنما</translation>
    </message>
    <message>
        <source>Toggle Output Panel</source>
        <translation>نمایش/پنهان کردن پنل خروجی</translation>
    </message>
    <message>
        <source>View</source>
        <translation>نما</translation>
    </message>
    <message>
        <source>Toggle Primary Side Bar</source>
        <translation>نمایش/پنهان کردن نوار کناری اصلی</translation>
    </message>
    <message>
        <source>New Terminal</source>
        <translation>پایانه جدید</translation>
    </message>
    <message>
        <source>Terminal</source>
        <translation>پایانه</translation>
    </message>
    <message>
        <source>Focus Terminal</source>
        <translation>تمرکز روی پایانه</translation>
    </message>
    <message>
        <source>Hide Terminal Tab</source>
        <translation>پنهان کردن زبانه پایانه</translation>
    </message>
    <message>
        <source>Terminal · keeps process running</source>
        <translation>پایانه · فرایند به کار ادامه می‌دهد</translation>
    </message>
    <message>
        <source>Kill Active Terminal</source>
        <translation>متوقف کردن پایانه فعال</translation>
    </message>
    <message>
        <source>Focus Source Control</source>
        <translation>تمرکز روی کنترل نسخه</translation>
    </message>
    <message>
        <source>Review</source>
        <translation>بازبینی</translation>
    </message>
    <message>
        <source>Find in Files</source>
        <translation>جستجو در پرونده‌ها</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>جستجو</translation>
    </message>
    <message>
        <source>Focus Problems</source>
        <translation>تمرکز روی مشکلات</translation>
    </message>
    <message>
        <source>Git · Ctrl+Shift+G</source>
        <translation>گیت · Ctrl+Shift+G</translation>
    </message>
    <message>
        <source>New File</source>
        <translation>پرونده جدید</translation>
    </message>
    <message>
        <source>Explorer</source>
        <translation>کاوشگر</translation>
    </message>
    <message>
        <source>New Folder</source>
        <translation>پوشه جدید</translation>
    </message>
    <message>
        <source>Reveal Active File in Explorer</source>
        <translation>نشان دادن پرونده فعال در کاوشگر</translation>
    </message>
    <message>
        <source>Collapse Folders in Explorer</source>
        <translation>جمع کردن پوشه‌ها در کاوشگر</translation>
    </message>
    <message>
        <source>Close Editor</source>
        <translation>بستن ویرایشگر</translation>
    </message>
    <message>
        <source>File · Ctrl+W</source>
        <translation>پرونده · Ctrl+W</translation>
    </message>
    <message>
        <source>Close Other Editors</source>
        <translation>بستن دیگر ویرایشگرها</translation>
    </message>
    <message>
        <source>Close All Editors</source>
        <translation>بستن همه ویرایشگرها</translation>
    </message>
    <message>
        <source>File · Ctrl+K Ctrl+W</source>
        <translation>پرونده · Ctrl+K Ctrl+W</translation>
    </message>
    <message>
        <source>Reopen Closed Editor</source>
        <translation>باز کردن دوباره ویرایشگر بسته‌شده</translation>
    </message>
    <message>
        <source>File · Ctrl+Shift+T</source>
        <translation>پرونده · Ctrl+Shift+T</translation>
    </message>
    <message>
        <source>Split Editor Right</source>
        <translation>تقسیم ویرایشگر به راست</translation>
    </message>
    <message>
        <source>Split Editor Down</source>
        <translation>تقسیم ویرایشگر به پایین</translation>
    </message>
    <message>
        <source>Type to filter commands</source>
        <translation>برای پالایش فرمان‌ها بنویسید</translation>
    </message>
    <message>
        <source>Search commands…</source>
        <translation>جستجوی فرمان‌ها…</translation>
    </message>
    <message>
        <source>No matching commands</source>
        <translation>فرمانی پیدا نشد</translation>
    </message>
</context>
<context>
    <name>ConnectHostDialog</name>
    <message>
        <source>Connect to Host</source>
        <translation>اتصال به میزبان</translation>
    </message>
    <message>
        <source>Connect to SSH host</source>
        <translation>اتصال به میزبان SSH</translation>
    </message>
    <message>
        <source>Choose a host from ~/.ssh/config or enter user@host:port.
The password is stored on this computer and reused silently.</source>
        <translation>میزبانی از ‎⁦~/.ssh/config⁩ برگزینید یا user@host:port را وارد کنید.
گذرواژه روی این رایانه ذخیره می‌شود و بی‌صدا دوباره به کار می‌رود.</translation>
    </message>
    <message>
        <source>Host</source>
        <translation>میزبان</translation>
    </message>
    <message>
        <source>alias or user@host:port</source>
        <translation>نام مستعار یا user@host:port</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>گذرواژه</translation>
    </message>
    <message>
        <source>Leave empty to use a saved password</source>
        <translation>برای استفاده از گذرواژهٔ ذخیره‌شده خالی بگذارید</translation>
    </message>
    <message>
        <source>Remember password</source>
        <translation>به خاطر سپردن گذرواژه</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>انصراف</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>اتصال</translation>
    </message>
    <message>
        <source>After connect, pick a remote folder from the status bar or Open Remote Folder.</source>
        <translation>پس از اتصال، پوشهٔ راه‌دور را از نوار وضعیت یا «باز کردن پوشهٔ راه‌دور» برگزینید.</translation>
    </message>
    <message>
        <source>A saved password will be used. Leave the password field empty.</source>
        <translation>گذرواژهٔ ذخیره‌شده به کار می‌رود. خانهٔ گذرواژه را خالی بگذارید.</translation>
    </message>
    <message>
        <source>Connects via %1. A saved password will be used if the field is empty.</source>
        <translation>از راه ⁦%1⁩ وصل می‌شود. اگر خانه خالی باشد، گذرواژهٔ ذخیره‌شده به کار می‌رود.</translation>
    </message>
    <message>
        <source>Enter the password once. It will be remembered for later connections.</source>
        <translation>گذرواژه را یک بار وارد کنید. برای اتصال‌های بعدی به خاطر سپرده می‌شود.</translation>
    </message>
    <message>
        <source>Connects via %1. Enter the destination password once; jump-host passwords are prompted separately if needed.</source>
        <translation>از راه ⁦%1⁩ وصل می‌شود. گذرواژهٔ مقصد را یک بار وارد کنید؛ گذرواژهٔ میزبان‌های میانی در صورت نیاز جداگانه پرسیده می‌شود.</translation>
    </message>
</context>
<context>
    <name>ContextUsageRing</name>
    <message>
        <source>Context usage</source>
        <translation>مصرف زمینه</translation>
    </message>
    <message>
        <source>%1% of context used · ~%2 / %3 tokens</source>
        <translation>⁦%1⁩% از زمینه مصرف شده · حدود ⁦%2⁩ از ⁦%3⁩ توکن</translation>
    </message>
</context>
<context>
    <name>CrashReporter</name>
    <message>
        <source>Untrusted API URL</source>
        <translation>نشانی API نامطمئن</translation>
    </message>
    <message>
        <source>Crash report uploaded</source>
        <translation>گزارش خرابی فرستاده شد</translation>
    </message>
    <message>
        <source>Crash report upload failed: HTTP %1</source>
        <translation>فرستادن گزارش خرابی ناموفق بود: HTTP ⁦%1⁩</translation>
    </message>
</context>
<context>
    <name>DetectPortsDialog</name>
    <message>
        <source>Listening Ports</source>
        <translation>درگاه‌های در حال شنود</translation>
    </message>
    <message>
        <source>Ports listening on the remote host</source>
        <translation>درگاه‌هایی که روی میزبان راه‌دور گوش می‌دهند</translation>
    </message>
    <message>
        <source>Forward selected ports to 127.0.0.1 on this computer. SSH (22) and the Vorlix host API are omitted.</source>
        <translation>درگاه‌های برگزیده به 127.0.0.1 روی این رایانه هدایت شوند. SSH (22) و رابط میزبان Vorlix کنار گذاشته شده‌اند.</translation>
    </message>
    <message>
        <source>Forward selected</source>
        <translation>هدایت برگزیده‌ها</translation>
    </message>
</context>
<context>
    <name>DiffEditorWidget</name>
    <message>
        <source>Accept</source>
        <translation>پذیرش</translation>
    </message>
    <message>
        <source>Reject</source>
        <translation>رد</translation>
    </message>
    <message>
        <source>Open file</source>
        <translation>باز کردن پرونده</translation>
    </message>
    <message>
        <source>Stage</source>
        <translation>آماده‌سازی</translation>
    </message>
    <message>
        <source>Unstage</source>
        <translation>لغو آماده‌سازی</translation>
    </message>
    <message>
        <source>Discard</source>
        <translation>دور انداختن</translation>
    </message>
    <message>
        <source>+%1  −%2</source>
        <translation>+%1  −%2</translation>
    </message>
    <message>
        <source>Accept (write)</source>
        <translation>پذیرش (نوشتن)</translation>
    </message>
    <message>
        <source>Keep</source>
        <translation>نگه داشتن</translation>
    </message>
    <message>
        <source>Revert</source>
        <translation>بازگرداندن</translation>
    </message>
    <message>
        <source>Agent</source>
        <translation>عامل</translation>
    </message>
    <message>
        <source>Review</source>
        <translation>بازبینی</translation>
    </message>
    <message>
        <source>Staged</source>
        <translation>آماده</translation>
    </message>
    <message>
        <source>Untracked</source>
        <translation>ردیابی‌نشده</translation>
    </message>
    <message>
        <source>Working</source>
        <translation>درخت کاری</translation>
    </message>
    <message>
        <source>Agent diff overlay</source>
        <translation>تغییرات عامل روی پرونده</translation>
    </message>
    <message>
        <source>These changes are no longer staged: they were committed or unstaged.</source>
        <translation>این تغییرها دیگر آماده نیستند: ثبت شده‌اند یا از آماده‌سازی خارج شده‌اند.</translation>
    </message>
    <message>
        <source>This file is no longer untracked: it was added, committed or deleted.</source>
        <translation>این پرونده دیگر ردیابی‌نشده نیست: افزوده، ثبت یا حذف شده است.</translation>
    </message>
    <message>
        <source>These changes are no longer in the working tree: they were committed, staged or discarded.</source>
        <translation>این تغییرها دیگر در درخت کاری نیستند: ثبت، آماده یا دور انداخته شده‌اند.</translation>
    </message>
    <message>
        <source>Outdated</source>
        <translation>قدیمی</translation>
    </message>
    <message>
        <source>Changed since</source>
        <translation>دگرگون‌شده از آن پس</translation>
    </message>
</context>
<context>
    <name>EditorArea</name>
    <message>
        <source>Welcome</source>
        <translation>خوش‌آمد</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>تنظیمات</translation>
    </message>
    <message>
        <source>About</source>
        <translation>درباره</translation>
    </message>
    <message>
        <source>New agent</source>
        <translation>عامل تازه</translation>
    </message>
    <message>
        <source>Close this tab to hide it. The agent keeps running — stop or archive it from the Agents sidebar.</source>
        <translation>برای پنهان‌کردن این زبانه آن را ببندید. عامل به کار ادامه می‌دهد — از نوار کناری عامل‌ها آن را متوقف یا بایگانی کنید.</translation>
    </message>
    <message>
        <source>Hide tab — keep the agent running</source>
        <translation>پنهان‌کردن زبانه — عامل در حال اجرا می‌ماند</translation>
    </message>
    <message>
        <source>Close this tab to hide it. The terminal keeps running — kill it from the Terminal sidebar.</source>
        <translation>برای پنهان‌کردن این زبانه آن را ببندید. ترمینال به کار ادامه می‌دهد — از نوار کناری ترمینال آن را متوقف کنید.</translation>
    </message>
    <message>
        <source>Hide tab — keep the terminal running</source>
        <translation>پنهان‌کردن زبانه — ترمینال در حال اجرا می‌ماند</translation>
    </message>
    <message>
        <source>Unsaved settings</source>
        <translation>تنظیمات ذخیره‌نشده</translation>
    </message>
    <message>
        <source>Settings have unsaved changes. Close the tab anyway?</source>
        <translation>تنظیمات تغییرات ذخیره‌نشده دارد. باز هم زبانه بسته شود؟</translation>
    </message>
    <message>
        <source>Canvas · %1</source>
        <translation>بوم · ⁦%1⁩</translation>
    </message>
    <message>
        <source>Link</source>
        <translation>پیوند</translation>
    </message>
    <message>
        <source>Pull request</source>
        <translation>درخواست ادغام</translation>
    </message>
    <message>
        <source>Open in browser</source>
        <translation>بازکردن در مرورگر</translation>
    </message>
    <message>
        <source>&lt;p&gt;This link opens in an editor tab because &lt;b&gt;PR Link Destination&lt;/b&gt; is set to editor. Use the button above if you want the system browser instead.&lt;/p&gt;</source>
        <translation>&lt;p&gt;این پیوند در یک زبانهٔ ویرایشگر باز می‌شود، چون &lt;b&gt;مقصد پیوند درخواست ادغام&lt;/b&gt; روی ویرایشگر تنظیم شده است. اگر مرورگر سیستم را می‌خواهید از دکمهٔ بالا استفاده کنید.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Agent</source>
        <translation>عامل</translation>
    </message>
    <message>
        <source>Terminal</source>
        <translation>ترمینال</translation>
    </message>
    <message>
        <source>Diff</source>
        <translation>تفاوت</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>بستن</translation>
    </message>
    <message>
        <source>Close Others</source>
        <translation>بستن بقیه</translation>
    </message>
    <message>
        <source>Close to the Right</source>
        <translation>بستن زبانه‌های سمت راست</translation>
    </message>
    <message>
        <source>Close Saved</source>
        <translation>بستن ذخیره‌شده‌ها</translation>
    </message>
    <message>
        <source>Close All</source>
        <translation>بستن همه</translation>
    </message>
    <message>
        <source>Unpin</source>
        <translation>برداشتن سنجاق</translation>
    </message>
    <message>
        <source>Pin</source>
        <translation>سنجاق‌کردن</translation>
    </message>
    <message>
        <source>Move Left</source>
        <translation>جابه‌جایی به چپ</translation>
    </message>
    <message>
        <source>Move Right</source>
        <translation>جابه‌جایی به راست</translation>
    </message>
    <message>
        <source>Copy Path</source>
        <translation>رونوشت مسیر</translation>
    </message>
    <message>
        <source>Copy Relative Path</source>
        <translation>رونوشت مسیر نسبی</translation>
    </message>
    <message>
        <source>Reveal in Explorer</source>
        <translation>نمایش در کاوشگر</translation>
    </message>
    <message>
        <source>Reveal in File Explorer</source>
        <translation>نمایش در مدیر پرونده</translation>
    </message>
    <message>
        <source>Split Right</source>
        <translation>تقسیم به راست</translation>
    </message>
    <message>
        <source>Split Down</source>
        <translation>تقسیم به پایین</translation>
    </message>
    <message>
        <source>Move to Other Group</source>
        <translation>انتقال به گروه دیگر</translation>
    </message>
    <message>
        <source>Join Editor Groups</source>
        <translation>پیوستن گروه‌های ویرایشگر</translation>
    </message>
    <message>
        <source>Reopen Closed Editor</source>
        <translation>بازکردن دوبارهٔ ویرایشگر بسته‌شده</translation>
    </message>
    <message>
        <source>%1 (deleted)</source>
        <translation>⁦%1⁩ (حذف‌شده)</translation>
    </message>
</context>
<context>
    <name>EditorDocument</name>
    <message>
        <source>The remote folder this file belongs to (%1) was closed. The text stays here; open that folder again to save it.</source>
        <translation>پوشهٔ راه دوری که این پرونده از آن است (%1) بسته شده است. متن همین‌جا می‌ماند؛ برای ذخیره، آن پوشه را دوباره باز کنید.</translation>
    </message>
    <message>
        <source>File backend missing</source>
        <translation>پشتیبان پرونده در دسترس نیست</translation>
    </message>
    <message>
        <source>// Unable to open file:
// File backend missing</source>
        <translation>⁦//⁩ باز کردن پرونده ممکن نیست:
⁦//⁩ پشتیبان پرونده در دسترس نیست</translation>
    </message>
    <message>
        <source>// Loading…</source>
        <translation>⁦//⁩ در حال بارگذاری…</translation>
    </message>
    <message>
        <source>// File too large to open in editor (&gt;2 MiB).
// %1</source>
        <translation>⁦//⁩ پرونده برای باز شدن در ویرایشگر بیش از حد بزرگ است (بیش از 2 MiB).
⁦//⁩ ⁦%1⁩</translation>
    </message>
    <message>
        <source>// Binary file cannot be edited here.
// %1</source>
        <translation>⁦//⁩ پرونده دودویی را اینجا نمی‌توان ویرایش کرد.
⁦//⁩ ⁦%1⁩</translation>
    </message>
    <message>
        <source>// Unable to open file:
// File not found</source>
        <translation>⁦//⁩ باز کردن پرونده ممکن نیست:
⁦//⁩ پرونده پیدا نشد</translation>
    </message>
    <message>
        <source>// Unable to open file:
// %1</source>
        <translation>⁦//⁩ باز کردن پرونده ممکن نیست:
⁦//⁩ ⁦%1⁩</translation>
    </message>
    <message>
        <source>Read failed</source>
        <translation>خواندن ناموفق بود</translation>
    </message>
</context>
<context>
    <name>EditorTabBar</name>
    <message>
        <source>Close</source>
        <translation>بستن</translation>
    </message>
</context>
<context>
    <name>EditorTabWidget</name>
    <message>
        <source>Tab actions</source>
        <translation>کارهای زبانه</translation>
    </message>
</context>
<context>
    <name>FileEditorWidget</name>
    <message>
        <source>This file changed on disk. Reload it to see the change (your edits are dropped), or keep your text; saving asks before it overwrites.</source>
        <translation>این پرونده روی دیسک تغییر کرده است. برای دیدن تغییر آن را دوباره بارگذاری کنید (ویرایش‌های شما کنار گذاشته می‌شوند)، یا متن خود را نگه دارید؛ ذخیره پیش از بازنویسی می‌پرسد.</translation>
    </message>
    <message>
        <source>This file was deleted on disk. Your text is kept; saving writes it again.</source>
        <translation>این پرونده از روی دیسک حذف شده است. متن شما نگه داشته می‌شود؛ ذخیره آن را دوباره می‌نویسد.</translation>
    </message>
    <message>
        <source>%1 was replaced by a symbolic link after you opened it; the save was refused. Your text stays here.</source>
        <translation>%1 پس از باز شدن با یک پیوند نمادین جایگزین شده است؛ ذخیره انجام نشد. متن شما همین‌جا می‌ماند.</translation>
    </message>
    <message>
        <source>Overwrite</source>
        <translation>بازنویسی</translation>
    </message>
    <message>
        <source>%1 was changed on disk after you opened it.

Overwrite that change with your text, or reload the file and drop your edits?</source>
        <translation>%1 پس از باز شدن روی دیسک تغییر کرده است.

آن تغییر با متن شما بازنویسی شود، یا پرونده دوباره بارگذاری شود و ویرایش‌های شما کنار گذاشته شوند؟</translation>
    </message>
    <message>
        <source>%1 was deleted on disk after you opened it.

Save your text as the file again?</source>
        <translation>%1 پس از باز شدن از روی دیسک حذف شده است.

متن شما دوباره به‌عنوان این پرونده ذخیره شود؟</translation>
    </message>
    <message>
        <source>File Changed on Disk</source>
        <translation>پرونده روی دیسک تغییر کرده است</translation>
    </message>
    <message>
        <source>After this save %1 is %2, larger than the 2 MiB the editor opens for editing. The next time it opens, it opens read-only.

Save anyway?</source>
        <translation>پس از این ذخیره، %1 حجمی برابر %2 خواهد داشت که از 2 MiB، اندازه‌ای که ویرایشگر برای ویرایش باز می‌کند، بزرگ‌تر است. بار بعد فقط‌خواندنی باز می‌شود.

با این حال ذخیره شود؟</translation>
    </message>
    <message>
        <source>Save Large File</source>
        <translation>ذخیرهٔ پروندهٔ بزرگ</translation>
    </message>
    <message>
        <source>Keep My Changes</source>
        <translation>نگه‌داشتن تغییرات من</translation>
    </message>
    <message>
        <source>Reload</source>
        <translation>بارگذاری دوباره</translation>
    </message>
    <message>
        <source>%1 KiB</source>
        <translation>%1 KiB</translation>
    </message>
    <message>
        <source>%1 MiB</source>
        <translation>%1 MiB</translation>
    </message>
    <message>
        <source>Enter text to find</source>
        <translation>متن مورد جستجو را وارد کنید</translation>
    </message>
    <message>
        <source>No matches</source>
        <translation>موردی پیدا نشد</translation>
    </message>
    <message>
        <source>Found</source>
        <translation>پیدا شد</translation>
    </message>
    <message>
        <source>Replaced %1</source>
        <translation>⁦%1⁩ جایگزین شد</translation>
    </message>
    <message>
        <source>Definitions</source>
        <translation>تعریف‌ها</translation>
    </message>
    <message>
        <source>References</source>
        <translation>ارجاع‌ها</translation>
    </message>
    <message>
        <source>Incoming Calls</source>
        <translation>فراخوانی‌های ورودی</translation>
    </message>
    <message>
        <source>Outgoing Calls</source>
        <translation>فراخوانی‌های خروجی</translation>
    </message>
    <message>
        <source>Rename symbol</source>
        <translation>تغییر نام نماد</translation>
    </message>
    <message>
        <source>New name:</source>
        <translation>نام جدید:</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>تغییر نام</translation>
    </message>
    <message>
        <source>Updated %1 file(s).</source>
        <translation>⁦%1⁩ پرونده به‌روز شد.</translation>
    </message>
    <message>
        <source>Rename failed.</source>
        <translation>تغییر نام ناموفق بود.</translation>
    </message>
    <message>
        <source>Code Action</source>
        <translation>کنش کد</translation>
    </message>
    <message>
        <source>Failed to apply edit.</source>
        <translation>اعمال ویرایش ناموفق بود.</translation>
    </message>
    <message>
        <source>Command applied.</source>
        <translation>فرمان اعمال شد.</translation>
    </message>
    <message>
        <source>Command failed.</source>
        <translation>فرمان ناموفق بود.</translation>
    </message>
    <message>
        <source>Format Document</source>
        <translation>قالب‌بندی سند</translation>
    </message>
    <message>
        <source>Pending agent create · %1</source>
        <translation>ساخت در انتظار عامل · ⁦%1⁩</translation>
    </message>
    <message>
        <source>Pending agent edit · %1</source>
        <translation>ویرایش در انتظار عامل · ⁦%1⁩</translation>
    </message>
    <message>
        <source>Accept</source>
        <translation>پذیرش</translation>
    </message>
    <message>
        <source>Reject</source>
        <translation>رد</translation>
    </message>
    <message>
        <source>Ask</source>
        <translation>پرسیدن</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>ویرایش</translation>
    </message>
    <message>
        <source>Explain this code:
```
%1
```</source>
        <translation>این کد را توضیح بده:
```
⁦%1⁩
```</translation>
    </message>
    <message>
        <source>Edit this selection in %1:
```
%2
```</source>
        <translation>این بخش انتخاب‌شده از ⁦%1⁩ را ویرایش کن:
```
⁦%2⁩
```</translation>
    </message>
    <message>
        <source>Jump</source>
        <translation>پرش</translation>
    </message>
    <message>
        <source>Find</source>
        <translation>یافتن</translation>
    </message>
    <message>
        <source>Prev</source>
        <translation>قبلی</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>بعدی</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>بستن</translation>
    </message>
    <message>
        <source>Match case</source>
        <translation>تطبیق بزرگی و کوچکی حروف</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>جایگزینی</translation>
    </message>
    <message>
        <source>Replace all</source>
        <translation>جایگزینی همه</translation>
    </message>
    <message>
        <source>Save failed</source>
        <translation>ذخیره ناموفق بود</translation>
    </message>
    <message>
        <source>Write failed</source>
        <translation>نوشتن ناموفق بود</translation>
    </message>
    <message>
        <source>Unsaved changes</source>
        <translation>تغییرهای ذخیره‌نشده</translation>
    </message>
    <message>
        <source>Save changes to %1?</source>
        <translation>تغییرهای ⁦%1⁩ ذخیره شود؟</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>⁦%1⁩ بایت</translation>
    </message>
    <message>
        <source>%1 no longer leads to a file inside the folder it was opened in (a folder on its way was replaced by a link); the save was refused. Your text stays here.</source>
        <translation>⁦%1⁩ دیگر به پرونده‌ای درون پوشه‌ای که در آن باز شده بود نمی‌رسد (پوشه‌ای در مسیر آن با یک پیوند نمادین جایگزین شده است)؛ ذخیره رد شد. متن شما همین‌جا می‌ماند.</translation>
    </message>
    <message>
        <source>The file could not be read again: %1. The text shown is the one read before.</source>
        <translation>پرونده دوباره خوانده نشد: ⁦%1⁩. متنی که می‌بینید همان است که پیش‌تر خوانده شده بود.</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>دوباره امتحان کنید</translation>
    </message>
    <message>
        <source>%1 is %2, larger than the 2 MiB the editor opens for editing. Shown read-only: the first %3.</source>
        <translation>⁦%1⁩ با حجم ⁦%2⁩ از 2 MiB که ویرایشگر برای ویرایش باز می‌کند بزرگ‌تر است. فقط‌خواندنی نمایش داده می‌شود: ⁦%3⁩ نخست.</translation>
    </message>
</context>
<context>
    <name>FileExplorerWidget</name>
    <message>
        <source>Cut</source>
        <translation>برش</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>رونوشت شد</translation>
    </message>
    <message>
        <source>%1 %2 — Ctrl+V to paste · Esc to clear</source>
        <translation>‏⁦%1⁩ ⁦%2⁩ — Ctrl+V برای چسباندن · Esc برای پاک‌کردن</translation>
    </message>
    <message>
        <source>%1 %2 items — Ctrl+V to paste · Esc to clear</source>
        <translation>⁦%1⁩ ⁦%2⁩ مورد — Ctrl+V برای چسباندن · Esc برای پاک‌کردن</translation>
    </message>
    <message>
        <source>Move</source>
        <translation>انتقال</translation>
    </message>
    <message>
        <source>Paste</source>
        <translation>چسباندن</translation>
    </message>
    <message>
        <source>New File</source>
        <translation>پروندهٔ تازه</translation>
    </message>
    <message>
        <source>New Folder</source>
        <translation>پوشهٔ تازه</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>باز کردن</translation>
    </message>
    <message>
        <source>Open Externally</source>
        <translation>بازکردن بیرون از برنامه</translation>
    </message>
    <message>
        <source>Reveal in File Explorer</source>
        <translation>نمایش در مدیر پرونده</translation>
    </message>
    <message>
        <source>Open in Integrated Terminal</source>
        <translation>بازکردن در ترمینال درونی</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>رونوشت</translation>
    </message>
    <message>
        <source>Duplicate</source>
        <translation>تکثیر</translation>
    </message>
    <message>
        <source>Copy Path</source>
        <translation>رونوشت مسیر</translation>
    </message>
    <message>
        <source>Copy Relative Path</source>
        <translation>رونوشت مسیر نسبی</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>تغییر نام</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>حذف</translation>
    </message>
    <message>
        <source>Add @file to Agent</source>
        <translation>افزودن @file به عامل</translation>
    </message>
    <message>
        <source>Add to .gitignore</source>
        <translation>افزودن به .gitignore</translation>
    </message>
    <message>
        <source>New folder in %1</source>
        <translation>پوشهٔ تازه در ⁦%1⁩</translation>
    </message>
    <message>
        <source>New file in %1</source>
        <translation>پروندهٔ تازه در ⁦%1⁩</translation>
    </message>
    <message>
        <source>Enter a valid name without path separators.</source>
        <translation>نامی معتبر و بدون جداکنندهٔ مسیر وارد کنید.</translation>
    </message>
    <message>
        <source>Delete Permanently</source>
        <translation>حذف همیشگی</translation>
    </message>
    <message>
        <source>Permanently delete “%1”? This cannot be undone.</source>
        <translation>«⁦%1⁩» برای همیشه حذف شود؟ این کار برگشت‌پذیر نیست.</translation>
    </message>
    <message>
        <source>Move “%1” to the Recycle Bin?</source>
        <translation>«⁦%1⁩» به سطل بازیافت منتقل شود؟</translation>
    </message>
    <message>
        <source>Permanently delete %1 items? This cannot be undone.</source>
        <translation>⁦%1⁩ مورد برای همیشه حذف شود؟ این کار برگشت‌پذیر نیست.</translation>
    </message>
    <message>
        <source>Move %1 items to the Recycle Bin?</source>
        <translation>⁦%1⁩ مورد به سطل بازیافت منتقل شود؟</translation>
    </message>
    <message>
        <source>Drop</source>
        <translation>رهاکردن</translation>
    </message>
    <message>
        <source>Cannot drop local files into a remote folder. Copy on the host instead.</source>
        <translation>پرونده‌های محلی را نمی‌توان در پوشهٔ دوردست رها کرد. به‌جای آن روی میزبان رونوشت کنید.</translation>
    </message>
    <message>
        <source>Open…</source>
        <translation>باز کردن…</translation>
    </message>
    <message>
        <source>Connected to %1. Open a folder on the remote host. Local disks stay closed until you disconnect.</source>
        <translation>به ⁦%1⁩ وصل هستید. پوشه‌ای روی میزبان دوردست باز کنید. تا وقتی قطع نکرده‌اید دیسک‌های محلی بسته می‌مانند.</translation>
    </message>
    <message>
        <source>Open Remote Folder…</source>
        <translation>بازکردن پوشهٔ دوردست…</translation>
    </message>
    <message>
        <source>Open a different folder on the remote host</source>
        <translation>بازکردن پوشهٔ دیگری روی میزبان دوردست</translation>
    </message>
    <message>
        <source>Open a folder to browse files in the workspace.</source>
        <translation>برای مرور پرونده‌های فضای کاری پوشه‌ای باز کنید.</translation>
    </message>
    <message>
        <source>Open Folder…</source>
        <translation>بازکردن پوشه…</translation>
    </message>
    <message>
        <source>Open a different folder</source>
        <translation>بازکردن پوشهٔ دیگر</translation>
    </message>
    <message>
        <source>%1
SSH · %2</source>
        <translation>%1
SSH · %2</translation>
    </message>
    <message>
        <source>SSH host</source>
        <translation>میزبان SSH</translation>
    </message>
    <message>
        <source>%1  —  SSH · %2</source>
        <translation>%1  —  SSH · %2</translation>
    </message>
    <message>
        <source>Explorer</source>
        <translation>کاوشگر</translation>
    </message>
    <message>
        <source>Recent</source>
        <translation>اخیر</translation>
    </message>
    <message>
        <source>Filter files…</source>
        <translation>پالایش پرونده‌ها…</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>تازه‌سازی</translation>
    </message>
    <message>
        <source>Collapse Folders</source>
        <translation>جمع‌کردن پوشه‌ها</translation>
    </message>
    <message>
        <source>Show hidden and excluded files</source>
        <translation>نمایش پرونده‌های پنهان و کنارگذاشته</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>نام</translation>
    </message>
</context>
<context>
    <name>FileOperationsService</name>
    <message>
        <source>Created file %1</source>
        <translation>پرونده ⁦%1⁩ ساخته شد</translation>
    </message>
    <message>
        <source>Created folder %1</source>
        <translation>پوشه ⁦%1⁩ ساخته شد</translation>
    </message>
    <message>
        <source>Moved to Recycle Bin: %1</source>
        <translation>به سطل بازیافت منتقل شد: ⁦%1⁩</translation>
    </message>
    <message>
        <source>Deleted %1</source>
        <translation>⁦%1⁩ حذف شد</translation>
    </message>
    <message>
        <source>Copied %1 → %2</source>
        <translation>⁦%1⁩ در ⁦%2⁩ رونوشت شد</translation>
    </message>
    <message>
        <source>Renamed %1 → %2</source>
        <translation>نام ⁦%1⁩ به ⁦%2⁩ تغییر کرد</translation>
    </message>
    <message>
        <source>Moved %1 → %2</source>
        <translation>⁦%1⁩ به ⁦%2⁩ منتقل شد</translation>
    </message>
</context>
<context>
    <name>FindInFilesWidget</name>
    <message>
        <source>No workspace open.</source>
        <translation>هیچ فضای کاری باز نیست.</translation>
    </message>
    <message>
        <source>Enter a search pattern.</source>
        <translation>یک الگوی جستجو وارد کنید.</translation>
    </message>
    <message>
        <source>Enter at least 2 characters.</source>
        <translation>دست‌کم ۲ نویسه وارد کنید.</translation>
    </message>
    <message>
        <source>Invalid regex: %1</source>
        <translation>عبارت باقاعده نامعتبر: ⁦%1⁩</translation>
    </message>
    <message>
        <source>Preparing replace…</source>
        <translation>آماده‌سازی جایگزینی…</translation>
    </message>
    <message>
        <source>No matches to replace.</source>
        <translation>موردی برای جایگزینی نیست.</translation>
    </message>
    <message>
        <source>Replace in up to %1 file(s) (%2 listed matches)?
This writes to disk.</source>
        <translation>در حداکثر ⁦%1⁩ پرونده (⁦%2⁩ مورد فهرست‌شده) جایگزین شود؟
این کار روی دیسک می‌نویسد.</translation>
    </message>
    <message>
        <source>More matches exist than were listed; only files among the listed matches are rewritten.</source>
        <translation>موارد بیشتری از فهرست وجود دارد؛ فقط پرونده‌های موارد فهرست‌شده بازنویسی می‌شوند.</translation>
    </message>
    <message>
        <source>Replace all</source>
        <translation>جایگزینی همه</translation>
    </message>
    <message>
        <source>Replacing…</source>
        <translation>در حال جایگزینی…</translation>
    </message>
    <message>
        <source>File backend missing.</source>
        <translation>پشتیبان پرونده در دسترس نیست.</translation>
    </message>
    <message>
        <source> (%1 errors)</source>
        <translation> (⁦%1⁩ خطا)</translation>
    </message>
    <message>
        <source>Replaced %1 occurrence(s) in %2 file(s)%3</source>
        <translation>⁦%1⁩ مورد در ⁦%2⁩ پرونده جایگزین شد⁦%3⁩</translation>
    </message>
    <message>
        <source> (more files may match)</source>
        <translation> (شاید پرونده‌های بیشتری مطابق باشند)</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>جستجو</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>جایگزینی</translation>
    </message>
    <message>
        <source>Match case</source>
        <translation>تطبیق بزرگی و کوچکی حروف</translation>
    </message>
    <message>
        <source>Use regular expression</source>
        <translation>استفاده از عبارت باقاعده</translation>
    </message>
    <message>
        <source>Toggle replace</source>
        <translation>نمایش/پنهان کردن جایگزینی</translation>
    </message>
    <message>
        <source>Open a folder, then search. Press Enter to run.</source>
        <translation>یک پوشه باز کنید، سپس جستجو کنید. برای اجرا Enter را بزنید.</translation>
    </message>
    <message>
        <source>Search failed: %1</source>
        <translation>جستجو ناموفق بود: ⁦%1⁩</translation>
    </message>
    <message>
        <source>Searching…</source>
        <translation>در حال جستجو…</translation>
    </message>
    <message>
        <source> (more results not shown)</source>
        <translation> (نتیجه‌های بیشتر نشان داده نشده‌اند)</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source> · </source>
        <translation> · </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) over %1 KB not searched</source>
        <translation>
            <numerusform>%Ln پرونده بزرگ‌تر از ⁦%L1⁩ کیلوبایت جستجو نشد</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 left unchanged: it is not UTF-8 text, and rewriting it would change its other bytes.</source>
        <translation>⁦%1⁩ بدون تغییر ماند: متن UTF-8 نیست و بازنویسی آن بایت‌های دیگرش را تغییر می‌دهد.</translation>
    </message>
    <message>
        <source>%1 left unchanged: it could not be read (%2).</source>
        <translation>⁦%1⁩ بدون تغییر ماند: خوانده نشد (⁦%2⁩).</translation>
    </message>
    <message>
        <source>%1 left unchanged: it could not be written (%2).</source>
        <translation>⁦%1⁩ بدون تغییر ماند: نوشته نشد (⁦%2⁩).</translation>
    </message>
    <message>
        <source>%1 left unchanged: the workspace changed while replacing.</source>
        <translation>⁦%1⁩ بدون تغییر ماند: فضای کاری هنگام جایگزینی تغییر کرد.</translation>
    </message>
    <message numerus="yes">
        <source>and %n more file(s) left unchanged</source>
        <translation>
            <numerusform>و %Ln پرونده دیگر بدون تغییر ماند</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n result(s) in %1</source>
        <translation>
            <numerusform>%Ln نتیجه در %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s)</source>
        <translation>
            <numerusform>%Ln پرونده</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 (unsaved edits)</source>
        <translation>%1 (ویرایش‌های ذخیره‌نشده)</translation>
    </message>
    <message numerus="yes">
        <source>%n of them open in the editor: changed there as an edit you can undo, and not saved:</source>
        <translation>
            <numerusform>⁦%n⁩ مورد از آن‌ها در ویرایشگر باز است: همان‌جا به صورت ویرایشی برگشت‌پذیر تغییر می‌کنند و ذخیره نمی‌شوند:</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>and %n more</source>
        <translation>
            <numerusform>و ⁦%n⁩ مورد دیگر</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) changed in their open tab: save them to keep the change.</source>
        <translation>
            <numerusform>⁦%n⁩ پرونده در زبانهٔ باز خود تغییر کرد: برای نگه داشتن تغییر آن‌ها را ذخیره کنید.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>FolderOpener</name>
    <message>
        <source>Open Folder</source>
        <translation>بازکردن پوشه</translation>
    </message>
    <message>
        <source>Opening folder…</source>
        <translation>در حال بازکردن پوشه…</translation>
    </message>
    <message>
        <source>Workspace opened: %1</source>
        <translation>فضای کاری باز شد: ⁦%1⁩</translation>
    </message>
    <message>
        <source>Connect to Host</source>
        <translation>اتصال به میزبان</translation>
    </message>
    <message>
        <source>A connection is already in progress.</source>
        <translation>اتصالی از پیش در جریان است.</translation>
    </message>
    <message>
        <source>Last folder is no longer on this computer: %1</source>
        <translation>آخرین پوشه دیگر روی این رایانه نیست: ⁦%1⁩</translation>
    </message>
    <message>
        <source>Reopening last remote folder on %1…</source>
        <translation>در حال بازکردن دوبارهٔ آخرین پوشهٔ دوردست روی ⁦%1⁩…</translation>
    </message>
    <message>
        <source>Could not build a remote workspace URI for %1.</source>
        <translation>ساختن نشانی فضای کاری دوردست برای ⁦%1⁩ ممکن نشد.</translation>
    </message>
    <message>
        <source>Open Remote Folder</source>
        <translation>بازکردن پوشهٔ دوردست</translation>
    </message>
    <message>
        <source>Connect to an SSH host first, then pick a folder on that machine.

Connect now?</source>
        <translation>نخست به یک میزبان SSH وصل شوید، سپس پوشه‌ای روی آن ماشین برگزینید.

اکنون وصل شوید؟</translation>
    </message>
    <message>
        <source>Connect to %1 first, then pick a folder on that machine.

Connect now?</source>
        <translation>نخست به %1 وصل شوید، سپس پوشه‌ای روی آن ماشین برگزینید.

اکنون وصل شوید؟</translation>
    </message>
    <message>
        <source>Vorlix host is still installing. Watch the Remote SSH panel.</source>
        <translation>میزبان Vorlix هنوز در حال نصب است. پنل Remote SSH را دنبال کنید.</translation>
    </message>
    <message>
        <source>The remote Vorlix host is not ready. Reconnect to the host and check Remote SSH.</source>
        <translation>میزبان Vorlix دور آماده نیست. دوباره به میزبان وصل شوید و Remote SSH را بررسی کنید.</translation>
    </message>
    <message>
        <source>Opening remote folder…</source>
        <translation>در حال باز کردن پوشهٔ دور…</translation>
    </message>
    <message>
        <source>Remote host identification has changed. The stored host key was not overwritten.

%1</source>
        <translation>شناسهٔ میزبان دور تغییر کرده است. کلید ذخیره‌شدهٔ میزبان بازنویسی نشد.

⁦%1⁩</translation>
    </message>
</context>
<context>
    <name>GitCredentialDialog</name>
    <message>
        <source>the remote</source>
        <translation>مخزن راه دور</translation>
    </message>
    <message>
        <source>Git Authentication</source>
        <translation>احراز هویت گیت</translation>
    </message>
    <message>
        <source>SSH authentication failed</source>
        <translation>احراز هویت SSH ناموفق بود</translation>
    </message>
    <message>
        <source>Git could not use your SSH key for %1.
Add the key to ssh-agent, confirm the passphrase, or switch the remote to HTTPS and use a personal access token.</source>
        <translation>گیت نتوانست از کلید SSH شما برای ⁦%1⁩ استفاده کند.
کلید را به ssh-agent بیفزایید، عبارت عبور را تأیید کنید، یا مخزن راه دور را به HTTPS ببرید و از یک توکن دسترسی شخصی استفاده کنید.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>بستن</translation>
    </message>
    <message>
        <source>Sign in to Git remote</source>
        <translation>ورود به مخزن راه دور گیت</translation>
    </message>
    <message>
        <source>Push and pull to %1 need credentials.
GitHub, GitLab, and Azure DevOps expect a personal access token as the password.</source>
        <translation>فرستادن و دریافت از ⁦%1⁩ به اطلاعات ورود نیاز دارد.
GitHub، GitLab و Azure DevOps یک توکن دسترسی شخصی را به‌جای گذرواژه می‌خواهند.</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>نام کاربری</translation>
    </message>
    <message>
        <source>Username or email</source>
        <translation>نام کاربری یا ایمیل</translation>
    </message>
    <message>
        <source>Password or token</source>
        <translation>گذرواژه یا توکن</translation>
    </message>
    <message>
        <source>Password or personal access token</source>
        <translation>گذرواژه یا توکن دسترسی شخصی</translation>
    </message>
    <message>
        <source>Remember with Git credential helper</source>
        <translation>به خاطر سپردن با دستیار اطلاعات ورود گیت</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>لغو</translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation>ورود</translation>
    </message>
</context>
<context>
    <name>GitService</name>
    <message>
        <source>Authentication cancelled.</source>
        <translation>احراز هویت لغو شد.</translation>
    </message>
    <message numerus="yes">
        <source>Staged %n file(s).</source>
        <translation>
            <numerusform>%Ln پرونده آماده شد.</numerusform>
        </translation>
    </message>
    <message>
        <source>Staged all changes.</source>
        <translation>همه تغییرها آماده شدند.</translation>
    </message>
    <message numerus="yes">
        <source>Unstaged %n file(s).</source>
        <translation>
            <numerusform>%Ln پرونده از آماده‌سازی خارج شد.</numerusform>
        </translation>
    </message>
    <message>
        <source>Unstaged all files.</source>
        <translation>همه پرونده‌ها از آماده‌سازی خارج شدند.</translation>
    </message>
    <message numerus="yes">
        <source>Discarded %n file(s).</source>
        <translation>
            <numerusform>تغییرهای %Ln پرونده دور انداخته شد.</numerusform>
        </translation>
    </message>
    <message>
        <source>Resolve merge conflicts before committing.</source>
        <translation>پیش از ثبت، تعارض‌های ادغام را حل کنید.</translation>
    </message>
    <message>
        <source>There are no changes to commit.</source>
        <translation>تغییری برای ثبت نیست.</translation>
    </message>
    <message>
        <source>There is no commit to amend.</source>
        <translation>ثبتی برای اصلاح نیست.</translation>
    </message>
    <message>
        <source>Enter a commit message.</source>
        <translation>یک پیام ثبت وارد کنید.</translation>
    </message>
    <message>
        <source>Amended last commit.</source>
        <translation>آخرین ثبت اصلاح شد.</translation>
    </message>
    <message>
        <source>Committed.</source>
        <translation>ثبت شد.</translation>
    </message>
    <message>
        <source>Commit failed.</source>
        <translation>ثبت ناموفق بود.</translation>
    </message>
    <message>
        <source>Could not stage changes.</source>
        <translation>آماده‌سازی تغییرها ممکن نشد.</translation>
    </message>
    <message>
        <source>Undid last commit. Changes are still in the index.</source>
        <translation>آخرین ثبت برگردانده شد. تغییرها هنوز در نمایه هستند.</translation>
    </message>
    <message>
        <source>Pull completed.</source>
        <translation>دریافت انجام شد.</translation>
    </message>
    <message>
        <source>Push completed.</source>
        <translation>فرستادن انجام شد.</translation>
    </message>
    <message>
        <source>Published branch to %1.</source>
        <translation>شاخه در ⁦%1⁩ منتشر شد.</translation>
    </message>
    <message>
        <source>Sync pull failed.</source>
        <translation>دریافت در همگام‌سازی ناموفق بود.</translation>
    </message>
    <message>
        <source>Synced with remote.</source>
        <translation>با مخزن راه دور همگام شد.</translation>
    </message>
    <message>
        <source>Fetch completed.</source>
        <translation>واکشی انجام شد.</translation>
    </message>
    <message>
        <source>Checked out %1.</source>
        <translation>به ⁦%1⁩ رفتیم.</translation>
    </message>
    <message>
        <source>Checked out %1 from remote.</source>
        <translation>⁦%1⁩ از مخزن راه دور گرفته شد.</translation>
    </message>
    <message>
        <source>Enter a branch name.</source>
        <translation>نام شاخه را وارد کنید.</translation>
    </message>
    <message>
        <source>Branch names cannot start with &quot;-&quot;.</source>
        <translation>نام شاخه نمی‌تواند با «-» آغاز شود.</translation>
    </message>
    <message>
        <source>Created branch %1.</source>
        <translation>شاخه ⁦%1⁩ ساخته شد.</translation>
    </message>
    <message>
        <source>Initialized empty Git repository.</source>
        <translation>مخزن خالی گیت ساخته شد.</translation>
    </message>
    <message>
        <source>Stashed working tree.</source>
        <translation>درخت کاری کنار گذاشته شد.</translation>
    </message>
    <message>
        <source>Applied latest stash.</source>
        <translation>آخرین کنارگذاشته اعمال شد.</translation>
    </message>
    <message>
        <source>Missing path.</source>
        <translation>مسیر داده نشده است.</translation>
    </message>
    <message>
        <source>Missing commit.</source>
        <translation>ثبت داده نشده است.</translation>
    </message>
    <message>
        <source>No workspace.</source>
        <translation>فضای کاری نیست.</translation>
    </message>
    <message>
        <source>Could not read the repository&apos;s exclude file.</source>
        <translation>خواندن پروندهٔ نادیده‌گیری مخزن ممکن نشد.</translation>
    </message>
    <message>
        <source>Could not write the repository&apos;s exclude file.</source>
        <translation>نوشتن پروندهٔ نادیده‌گیری مخزن ممکن نشد.</translation>
    </message>
    <message>
        <source>Could not write .gitignore.</source>
        <translation>نوشتن ‎.gitignore ممکن نشد.</translation>
    </message>
    <message>
        <source>%1 is already ignored.</source>
        <translation>⁦%1⁩ از قبل نادیده گرفته می‌شود.</translation>
    </message>
    <message>
        <source>Added %1 to .gitignore.</source>
        <translation>⁦%1⁩ به ‎.gitignore افزوده شد.</translation>
    </message>
    <message>
        <source>Open a folder first.</source>
        <translation>نخست یک پوشه باز کنید.</translation>
    </message>
    <message>
        <source>Worktree limit reached (%1).</source>
        <translation>به سقف درخت‌های کاری رسیدید (⁦%1⁩).</translation>
    </message>
    <message>
        <source>Repository is larger than the worktree size cap (%1 GB).</source>
        <translation>مخزن از سقف اندازه درخت کاری (⁦%1⁩ گیگابایت) بزرگ‌تر است.</translation>
    </message>
    <message>
        <source>Created worktree at %1.</source>
        <translation>درخت کاری در ⁦%1⁩ ساخته شد.</translation>
    </message>
</context>
<context>
    <name>IPtyBackend</name>
    <message>
        <source>Shell already running.</source>
        <translation>پوسته از قبل در حال اجراست.</translation>
    </message>
    <message>
        <source>Working directory is required.</source>
        <translation>پوشه کاری لازم است.</translation>
    </message>
</context>
<context>
    <name>InteractiveShell</name>
    <message>
        <source>Shell is not running.</source>
        <translation>پوسته در حال اجرا نیست.</translation>
    </message>
</context>
<context>
    <name>InteractiveShellWorker</name>
    <message>
        <source>Shell crashed.</source>
        <translation>پوسته از کار افتاد.</translation>
    </message>
    <message>
        <source>Failed to start shell.</source>
        <translation>آغاز پوسته ناموفق بود.</translation>
    </message>
</context>
<context>
    <name>LocalApiServer</name>
    <message>
        <source>Local API may only bind to localhost in v0.</source>
        <translation>‏API محلی در این نسخه فقط روی localhost شنود می‌کند.</translation>
    </message>
    <message>
        <source>Could not write the Local API token file.</source>
        <translation>نوشتن پرونده توکن API محلی ممکن نشد.</translation>
    </message>
    <message>
        <source>Local API listening on http://%1:%2 (token required, WS /v1/events)</source>
        <translation>‏API محلی روی http:⁦//⁩⁦%1⁩:⁦%2⁩ شنود می‌کند (با توکن، WS ⁦/v1/events⁩)</translation>
    </message>
</context>
<context>
    <name>LspClient</name>
    <message>
        <source>Empty language server program.</source>
        <translation>برنامه کارساز زبان خالی است.</translation>
    </message>
    <message>
        <source>Language server sent an oversized message.</source>
        <translation>کارساز زبان پیامی بیش از اندازه فرستاد.</translation>
    </message>
    <message>
        <source>Failed to start language server.</source>
        <translation>آغاز کارساز زبان ناموفق بود.</translation>
    </message>
    <message>
        <source>Language server start timed out.</source>
        <translation>آغاز کارساز زبان بیش از حد طول کشید.</translation>
    </message>
    <message>
        <source>%1 exited</source>
        <translation>⁦%1⁩ پایان یافت</translation>
    </message>
</context>
<context>
    <name>LspManager</name>
    <message>
        <source>Cannot write %1</source>
        <translation>نوشتن %1 ممکن نیست</translation>
    </message>
    <message>
        <source>LSP idle</source>
        <translation>کارساز زبان بیکار</translation>
    </message>
    <message>
        <source>Open a workspace to enable language diagnostics.</source>
        <translation>برای فعال شدن عیب‌یابی زبان، فضای کاری‌ای باز کنید.</translation>
    </message>
    <message>
        <source>LSP stopped</source>
        <translation>کارساز زبان متوقف شد</translation>
    </message>
    <message>
        <source>Language servers are disabled in Settings.</source>
        <translation>کارسازهای زبان در تنظیمات غیرفعال‌اند.</translation>
    </message>
    <message>
        <source>Language servers are disabled for git worktrees.</source>
        <translation>کارسازهای زبان برای درخت‌های کاری git غیرفعال‌اند.</translation>
    </message>
    <message>
        <source>No language servers found on PATH (tried clangd, pyright-langserver). Install them to enable Problems diagnostics.</source>
        <translation>هیچ کارساز زبانی در PATH یافت نشد (clangd و pyright-langserver آزموده شدند). برای عیب‌یابی «مشکلات» آن‌ها را نصب کنید.</translation>
    </message>
    <message>
        <source>Starting %1…</source>
        <translation>در حال آغاز ⁦%1⁩…</translation>
    </message>
    <message>
        <source>Starting %1 (missing: %2)…</source>
        <translation>در حال آغاز ⁦%1⁩ (ناموجود: ⁦%2⁩)…</translation>
    </message>
    <message>
        <source>Starting language servers…</source>
        <translation>در حال آغاز کارسازهای زبان…</translation>
    </message>
    <message>
        <source>LSP ready: %1</source>
        <translation>کارساز زبان آماده: ⁦%1⁩</translation>
    </message>
    <message>
        <source>%1 failed: %2</source>
        <translation>⁦%1⁩ ناموفق بود: ⁦%2⁩</translation>
    </message>
    <message>
        <source>Language server manager did not answer</source>
        <translation>مدیر کارسازهای زبان پاسخ نداد</translation>
    </message>
    <message>
        <source>Unsupported document URI: %1</source>
        <translation>نشانی سند پشتیبانی نمی‌شود: ⁦%1⁩</translation>
    </message>
    <message>
        <source>Path escapes the workspace root: %1</source>
        <translation>مسیر از ریشهٔ فضای کاری بیرون می‌رود: ⁦%1⁩</translation>
    </message>
    <message>
        <source>Document changed since the edit was computed</source>
        <translation>سند پس از محاسبهٔ ویرایش تغییر کرده است</translation>
    </message>
    <message>
        <source>No workspace is open</source>
        <translation>هیچ فضای کاری‌ای باز نیست</translation>
    </message>
    <message>
        <source>Cannot read %1</source>
        <translation>خواندن ⁦%1⁩ ممکن نیست</translation>
    </message>
    <message>
        <source>Remote language servers are disabled (workspace cap is 0).</source>
        <translation>کارسازهای زبان راه‌دور غیرفعال‌اند (سقف فضای کاری صفر است).</translation>
    </message>
    <message>
        <source>Connecting to host language servers…</source>
        <translation>در حال اتصال به کارسازهای زبان میزبان…</translation>
    </message>
    <message>
        <source>%1 changed while the language server worked on it, so the edit was not applied. Try again.</source>
        <translation>⁦%1⁩ هنگام کار کارساز زبان روی آن تغییر کرد، پس ویرایش اعمال نشد. دوباره تلاش کنید.</translation>
    </message>
    <message>
        <source>Host workspace edit failed.</source>
        <translation>ویرایش فضای کاری میزبان ناموفق بود.</translation>
    </message>
    <message>
        <source>Host language servers unreachable.</source>
        <translation>کارسازهای زبان میزبان در دسترس نیستند.</translation>
    </message>
    <message>
        <source>%1 The files written before it were put back, so nothing changed.</source>
        <translation>⁦%1⁩ پرونده‌هایی که پیش از آن نوشته شده بودند برگردانده شدند، پس چیزی تغییر نکرد.</translation>
    </message>
    <message>
        <source>%1 These files written before it could not be put back: %2.</source>
        <translation>⁦%1⁩ این پرونده‌ها که پیش از آن نوشته شده بودند برگردانده نشدند: ⁦%2⁩.</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Connect to an SSH host first.</source>
        <translation>نخست به یک میزبان SSH وصل شوید.</translation>
    </message>
    <message>
        <source>Connect to Host…</source>
        <translation>اتصال به میزبان…</translation>
    </message>
    <message>
        <source>Open Remote Folder…</source>
        <translation>باز کردن پوشهٔ دور…</translation>
    </message>
    <message>
        <source>Forward a Port…</source>
        <translation>هدایت یک درگاه…</translation>
    </message>
    <message>
        <source>Detect Listen Ports…</source>
        <translation>یافتن درگاه‌های شنونده…</translation>
    </message>
    <message>
        <source>Mount with SSHFS…</source>
        <translation>سوار کردن با SSHFS…</translation>
    </message>
    <message>
        <source>Unmount SSHFS</source>
        <translation>پیاده کردن SSHFS</translation>
    </message>
    <message>
        <source>Forwarded Ports</source>
        <translation>درگاه‌های هدایت‌شده</translation>
    </message>
    <message>
        <source>%1 → 127.0.0.1:%2</source>
        <translation>%1 → 127.0.0.1:%2</translation>
    </message>
    <message>
        <source>%1 (stopped)</source>
        <translation>⁦%1⁩ (متوقف)</translation>
    </message>
    <message>
        <source>Open in Browser</source>
        <translation>باز کردن در مرورگر</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>توقف</translation>
    </message>
    <message>
        <source>Show Remote SSH Log</source>
        <translation>نمایش گزارش Remote SSH</translation>
    </message>
    <message>
        <source>Close Remote Connection</source>
        <translation>بستن اتصال دور</translation>
    </message>
    <message>
        <source>Kill Remote Host…</source>
        <translation>پایان دادن به میزبان دور…</translation>
    </message>
    <message>
        <source>Remote forward requires a local target port.</source>
        <translation>هدایت دور به یک درگاه مقصد محلی نیاز دارد.</translation>
    </message>
    <message>
        <source>Forwarded remote :%1 → http://127.0.0.1:%2</source>
        <translation>درگاه دور :⁦%1⁩ هدایت شد → http:⁦//127.0.0.1⁩:⁦%2⁩</translation>
    </message>
    <message>
        <source>Remote forward host :%1 → laptop :%2</source>
        <translation>هدایت دور میزبان :⁦%1⁩ → این رایانه :⁦%2⁩</translation>
    </message>
    <message>
        <source>SOCKS proxy on 127.0.0.1:%1</source>
        <translation>پراکسی SOCKS روی 127.0.0.1:⁦%1⁩</translation>
    </message>
    <message>
        <source>No forwardable listen ports were found on the remote host.</source>
        <translation>هیچ درگاه شنوندهٔ قابل هدایتی روی میزبان دور پیدا نشد.</translation>
    </message>
    <message>
        <source>Mount with SSHFS</source>
        <translation>سوار کردن با SSHFS</translation>
    </message>
    <message>
        <source>SSHFS was not found. Install sshfs or set VORLIX_SSHFS_BINARY.

The Vorlix remote workbench does not require SSHFS — explorer, terminal, and Git still run through the host Local API.</source>
        <translation>‏SSHFS پیدا نشد. sshfs را نصب کنید یا VORLIX_SSHFS_BINARY را تنظیم کنید.

میز کار دور Vorlix به SSHFS نیاز ندارد — کاوشگر، پایانه و Git همچنان از راه Local API میزبان کار می‌کنند.</translation>
    </message>
    <message>
        <source>Choose mount point</source>
        <translation>انتخاب نقطهٔ سوار کردن</translation>
    </message>
    <message>
        <source>SSHFS mounted %1 at %2 (optional side mount; workbench still uses host API)</source>
        <translation>‏SSHFS پوشهٔ ⁦%1⁩ را در ⁦%2⁩ سوار کرد (سوار کردن جانبی اختیاری؛ میز کار همچنان از API میزبان استفاده می‌کند)</translation>
    </message>
    <message>
        <source>Vorlix workbench ready</source>
        <translation>میز کار Vorlix آماده است</translation>
    </message>
    <message>
        <source>Vorlix</source>
        <translation>Vorlix</translation>
    </message>
    <message>
        <source>Toggle Primary Side Bar</source>
        <translation>نمایش یا پنهان‌کردن نوار کناری اصلی</translation>
    </message>
    <message>
        <source>Toggle Auxiliary Panel</source>
        <translation>نمایش یا پنهان‌کردن پنل کمکی</translation>
    </message>
    <message>
        <source>Authentication</source>
        <translation>احراز هویت</translation>
    </message>
    <message>
        <source>Authentication succeeded</source>
        <translation>احراز هویت موفق بود</translation>
    </message>
    <message>
        <source>Signed in as %1</source>
        <translation>با نام ⁦%1⁩ وارد شدید</translation>
    </message>
    <message>
        <source>Signed out</source>
        <translation>از حساب خارج شدید</translation>
    </message>
    <message>
        <source>Could not start a terminal.</source>
        <translation>شروع ترمینال ممکن نشد.</translation>
    </message>
    <message>
        <source>Forward a Port</source>
        <translation>هدایت یک درگاه</translation>
    </message>
    <message>
        <source>Detect Listen Ports</source>
        <translation>یافتن درگاه‌های شنود</translation>
    </message>
    <message>
        <source>Your session expired. Sign in again to keep using cloud models.</source>
        <translation>نشست شما منقضی شده است. برای ادامهٔ استفاده از مدل‌های ابری دوباره وارد شوید.</translation>
    </message>
    <message>
        <source>API base URL set to %1</source>
        <translation>نشانی پایهٔ API روی ⁦%1⁩ تنظیم شد</translation>
    </message>
    <message>
        <source>Remote: %1</source>
        <translation>دوردست: ⁦%1⁩</translation>
    </message>
    <message>
        <source>Workspace: %1</source>
        <translation>فضای کاری: ⁦%1⁩</translation>
    </message>
    <message>
        <source>No workspace</source>
        <translation>بدون فضای کاری</translation>
    </message>
    <message>
        <source>Ports: %1</source>
        <translation>درگاه‌ها: ⁦%L1⁩</translation>
    </message>
    <message>
        <source>Not signed in</source>
        <translation>وارد نشده‌اید</translation>
    </message>
    <message numerus="yes">
        <source>Toggle Output Panel (%n new line(s) in Output and Remote SSH)</source>
        <translation>
            <numerusform>نمایش یا پنهان‌کردن پنل خروجی (%Ln خط تازه در «خروجی» و «SSH دوردست»)</numerusform>
        </translation>
    </message>
    <message>
        <source>Toggle Output Panel</source>
        <translation>نمایش یا پنهان‌کردن پنل خروجی</translation>
    </message>
    <message>
        <source>Restart to Update</source>
        <translation>راه‌اندازی دوباره برای به‌روزرسانی</translation>
    </message>
    <message>
        <source>Vorlix %1 is ready. Click to quit and install.</source>
        <translation>‏Vorlix ⁦%1⁩ آماده است. برای بستن و نصب کلیک کنید.</translation>
    </message>
    <message>
        <source>Unsaved Changes</source>
        <translation>تغییرات ذخیره‌نشده</translation>
    </message>
    <message>
        <source>Do you want to save the changes to this file before closing?</source>
        <translation>پیش از بستن، تغییرات این پرونده ذخیره شود؟</translation>
    </message>
    <message>
        <source>Do you want to save the changes to these files before closing?</source>
        <translation>پیش از بستن، تغییرات این پرونده‌ها ذخیره شود؟</translation>
    </message>
    <message>
        <source>Your changes will be lost if you don&apos;t save them.</source>
        <translation>اگر ذخیره نکنید، تغییرات شما از دست می‌رود.</translation>
    </message>
    <message>
        <source>Host Not Reachable</source>
        <translation>میزبان در دسترس نیست</translation>
    </message>
    <message>
        <source>%1 could not be reached, so this file could not be saved there:</source>
        <translation>به ⁦%1⁩ نمی‌توان رسید، پس این پرونده آن‌جا ذخیره نشد:</translation>
    </message>
    <message>
        <source>%1 could not be reached, so these files could not be saved there:</source>
        <translation>به ⁦%1⁩ نمی‌توان رسید، پس این پرونده‌ها آن‌جا ذخیره نشدند:</translation>
    </message>
    <message>
        <source>The text is kept and offered again when that folder is next opened.</source>
        <translation>متن نگه داشته می‌شود و بار بعد که آن پوشه باز شود دوباره پیشنهاد می‌شود.</translation>
    </message>
    <message>
        <source>The text stays open in the editor and saves there once that folder is open again; quitting keeps it for that folder&apos;s next opening.</source>
        <translation>متن در ویرایشگر باز می‌ماند و وقتی آن پوشه دوباره باز شود همان‌جا ذخیره می‌شود؛ بستن برنامه آن را برای بار بعدِ باز شدن آن پوشه نگه می‌دارد.</translation>
    </message>
    <message>
        <source>Loading…</source>
        <translation>در حال بارگذاری…</translation>
    </message>
    <message>
        <source>Restoring workspace…</source>
        <translation>در حال بازیابی فضای کاری…</translation>
    </message>
    <message>
        <source>New Window</source>
        <translation>پنجرهٔ تازه</translation>
    </message>
    <message>
        <source>Starting a SOCKS proxy…</source>
        <translation>در حال آغاز پیشکار SOCKS…</translation>
    </message>
    <message>
        <source>Starting the port forward for :%1…</source>
        <translation>در حال آغاز هدایت درگاه برای ‎:⁦%1⁩…</translation>
    </message>
    <message>
        <source>Listing the host&apos;s listen ports…</source>
        <translation>در حال فهرست کردن درگاه‌های شنود میزبان…</translation>
    </message>
    <message>
        <source>Mounting %1 with SSHFS…</source>
        <translation>در حال سوار کردن ⁦%1⁩ با SSHFS…</translation>
    </message>
    <message>
        <source>Local API is not listening: %1</source>
        <translation>‏API محلی شنود نمی‌کند: ⁦%1⁩</translation>
    </message>
    <message>
        <source>Retry Connection</source>
        <translation>تلاش دوباره برای اتصال</translation>
    </message>
    <message>
        <source>Secure storage</source>
        <translation>انبارش امن</translation>
    </message>
    <message>
        <source>The system keyring would not store your sign-in and keys.</source>
        <translation>دسته‌کلید سامانه ورود و کلیدهای شما را نگه نداشت.</translation>
    </message>
    <message>
        <source>Vorlix keeps them in files that only your user can read, in %1. Unlock or set up the keyring and they move there the next time they are saved.</source>
        <translation>Vorlix آن‌ها را در پرونده‌هایی نگه می‌دارد که تنها کاربر شما می‌تواند بخواند، در ⁦%1⁩. دسته‌کلید را باز یا راه‌اندازی کنید تا بار بعد که ذخیره می‌شوند به آن‌جا بروند.</translation>
    </message>
    <message numerus="yes">
        <source>The folder of %n of them is closed, so they cannot be saved now. Save All keeps their text and offers it again when that folder opens.</source>
        <translation>
            <numerusform>پوشهٔ %Ln پرونده از این‌ها بسته است و اکنون نمی‌توان آن‌ها را ذخیره کرد. «ذخیرهٔ همه» متنشان را نگه می‌دارد و وقتی آن پوشه باز شود دوباره پیشنهاد می‌دهد.</numerusform>
        </translation>
    </message>
    <message>
        <source>Vorlix has no view called &quot;%1&quot; to open from a link.</source>
        <translation>Vorlix نمایی به نام «%1» ندارد که از پیوند باز شود.</translation>
    </message>
    <message>
        <source>Local API port %1 is in use by another Vorlix window; change the port in Settings &gt; Network</source>
        <translation>درگاه ⁦%1⁩ ‏API محلی در دست پنجرهٔ دیگری از Vorlix است؛ درگاه را در تنظیمات &gt; شبکه عوض کنید</translation>
    </message>
    <message>
        <source>Local API port %1 is in use by another program; change the port in Settings &gt; Network</source>
        <translation>درگاه ⁦%1⁩ ‏API محلی در دست برنامهٔ دیگری است؛ درگاه را در تنظیمات &gt; شبکه عوض کنید</translation>
    </message>
</context>
<context>
    <name>MemoryPtyBackend</name>
    <message>
        <source>Shell is not running.</source>
        <translation>پوسته در حال اجرا نیست.</translation>
    </message>
</context>
<context>
    <name>ModelPickerPopup</name>
    <message>
        <source>Search models</source>
        <translation>جستجوی مدل‌ها</translation>
    </message>
    <message>
        <source>Show all models</source>
        <translation>نمایش همه مدل‌ها</translation>
    </message>
    <message>
        <source>Add models</source>
        <translation>افزودن مدل‌ها</translation>
    </message>
    <message>
        <source>Sign in to load models.</source>
        <translation>برای بارگذاری مدل‌ها وارد شوید.</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>ویرایش</translation>
    </message>
    <message>
        <source>Show enabled only</source>
        <translation>فقط مدل‌های فعال</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>خودکار</translation>
    </message>
</context>
<context>
    <name>ModelPickerTrigger</name>
    <message>
        <source>Change model (Ctrl+/) · Cycle effort (Ctrl+Shift+/)</source>
        <translation>تغییر مدل (Ctrl+/) · چرخش میزان تلاش (Ctrl+Shift+/)</translation>
    </message>
</context>
<context>
    <name>ModelSelection</name>
    <message>
        <source>Low</source>
        <translation>کم</translation>
    </message>
    <message>
        <source>Medium</source>
        <translation>متوسط</translation>
    </message>
    <message>
        <source>High</source>
        <translation>زیاد</translation>
    </message>
    <message>
        <source>Extra High</source>
        <translation>خیلی زیاد</translation>
    </message>
    <message>
        <source>Cost</source>
        <translation>هزینه</translation>
    </message>
    <message>
        <source>Balance</source>
        <translation>توازن</translation>
    </message>
    <message>
        <source>Intelligence</source>
        <translation>هوشمندی</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>خودکار</translation>
    </message>
</context>
<context>
    <name>NotificationHub</name>
    <message>
        <source>Agent finished</source>
        <translation>کار عامل تمام شد</translation>
    </message>
    <message>
        <source>Vorlix warning</source>
        <translation>هشدار Vorlix</translation>
    </message>
</context>
<context>
    <name>NotificationInboxPopover</name>
    <message>
        <source>Dismiss</source>
        <translation>کنار گذاشتن</translation>
    </message>
    <message>
        <source>Test</source>
        <translation>آزمایش</translation>
    </message>
    <message>
        <source>Announcements</source>
        <translation>اطلاعیه‌ها</translation>
    </message>
    <message>
        <source>Sign in to see product announcements.</source>
        <translation>برای دیدن اطلاعیه‌های محصول وارد شوید.</translation>
    </message>
    <message>
        <source>No announcements yet.</source>
        <translation>هنوز اطلاعیه‌ای نیست.</translation>
    </message>
</context>
<context>
    <name>PasswordLineEdit</name>
    <message>
        <source>Hide password</source>
        <translation>پنهان‌کردن گذرواژه</translation>
    </message>
    <message>
        <source>Show password</source>
        <translation>نمایش گذرواژه</translation>
    </message>
</context>
<context>
    <name>PermissionAskController</name>
    <message>
        <source>
Tool: %1</source>
        <translation>
ابزار: %1</translation>
    </message>
    <message>
        <source>Vorlix needs permission:

%1%2%3

Allow this action?</source>
        <translation>Vorlix اجازه می‌خواهد:

%1%2%3

این کار مجاز است؟</translation>
    </message>
    <message>
        <source>Permission request</source>
        <translation>درخواست اجازه</translation>
    </message>
</context>
<context>
    <name>PortForwardDialog</name>
    <message>
        <source>Forward a Port</source>
        <translation>هدایت یک درگاه</translation>
    </message>
    <message>
        <source>SSH port forwarding</source>
        <translation>هدایت درگاه SSH</translation>
    </message>
    <message>
        <source>Forward type</source>
        <translation>نوع هدایت</translation>
    </message>
    <message>
        <source>Local (−L) — browser on this PC → remote port</source>
        <translation>محلی (‎−L) — مرورگر روی این رایانه ← درگاه راه‌دور</translation>
    </message>
    <message>
        <source>Remote (−R) — remote host → port on this PC</source>
        <translation>راه‌دور (‎−R) — میزبان راه‌دور ← درگاه روی این رایانه</translation>
    </message>
    <message>
        <source>Dynamic SOCKS (−D) — proxy on this PC</source>
        <translation>‏SOCKS پویا (‎−D) — پیشکار روی این رایانه</translation>
    </message>
    <message>
        <source>Remote port</source>
        <translation>درگاه راه‌دور</translation>
    </message>
    <message>
        <source>Local port</source>
        <translation>درگاه محلی</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>خودکار</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>انصراف</translation>
    </message>
    <message>
        <source>Forward</source>
        <translation>هدایت</translation>
    </message>
    <message>
        <source>Creates a SOCKS proxy on 127.0.0.1:&lt;local&gt;. Point a browser or tool at that port.
This is separate from the Vorlix host Local API tunnel.</source>
        <translation>یک پیشکار SOCKS روی 127.0.0.1:&lt;local&gt; می‌سازد. مرورگر یا ابزار را به آن درگاه بفرستید.
این از تونل Local API میزبان Vorlix جداست.</translation>
    </message>
    <message>
        <source>Local SOCKS port</source>
        <translation>درگاه SOCKS محلی</translation>
    </message>
    <message>
        <source>Remote forward: 127.0.0.1:&lt;remote&gt; on the host reaches 127.0.0.1:&lt;local&gt; on this PC.
Use when a remote process must call a service on your laptop.</source>
        <translation>هدایت راه‌دور: 127.0.0.1:&lt;remote&gt; روی میزبان به 127.0.0.1:&lt;local&gt; روی این رایانه می‌رسد.
وقتی فرایندی راه‌دور باید سرویسی روی رایانهٔ شما را صدا بزند.</translation>
    </message>
    <message>
        <source>Remote listen port</source>
        <translation>درگاه شنود راه‌دور</translation>
    </message>
    <message>
        <source>Local target port</source>
        <translation>درگاه مقصد محلی</translation>
    </message>
    <message>
        <source>Required</source>
        <translation>الزامی</translation>
    </message>
    <message>
        <source>Local forward: 127.0.0.1:&lt;local&gt; on this PC → 127.0.0.1:&lt;remote&gt; on the host.
Open http://127.0.0.1:&lt;local&gt; in a browser. This is not Kill Remote Host.</source>
        <translation>هدایت محلی: 127.0.0.1:&lt;local&gt; روی این رایانه ← 127.0.0.1:&lt;remote&gt; روی میزبان.
نشانی http://127.0.0.1:&lt;local&gt; را در مرورگر باز کنید. این «پایان میزبان راه‌دور» نیست.</translation>
    </message>
</context>
<context>
    <name>PreferenceCatalog</name>
    <message>
        <source>Account</source>
        <translation>حساب</translation>
    </message>
    <message>
        <source>Agent Autocomplete</source>
        <translation>تکمیل خودکار عامل</translation>
    </message>
    <message>
        <source>Agent Review</source>
        <translation>بازبینی عامل</translation>
    </message>
    <message>
        <source>Allow completions that only change whitespace.</source>
        <translation>پیشنهادهایی که فقط فاصله‌ها را تغییر می‌دهند هم مجاز باشند.</translation>
    </message>
    <message>
        <source>Allow the agent to call Web Search.</source>
        <translation>عامل بتواند جست‌وجوی وب را فراخوانی کند.</translation>
    </message>
    <message>
        <source>Allow the agent to fetch http(s) URLs.</source>
        <translation>عامل بتواند نشانی‌های http(s) را دریافت کند.</translation>
    </message>
    <message>
        <source>Also load .claude, CLAUDE.md, and Copilot instruction files as rules.</source>
        <translation>پرونده‌های دستورالعمل ‎.claude، ‏CLAUDE.md و Copilot هم به‌عنوان قاعده بارگذاری شوند.</translation>
    </message>
    <message>
        <source>Always show agent diff overlays in the editor.</source>
        <translation>روکش تفاوت‌های عامل همیشه در ویرایشگر نشان داده شود.</translation>
    </message>
    <message>
        <source>Applying Changes</source>
        <translation>اعمال تغییرات</translation>
    </message>
    <message>
        <source>Attach recent git history when indexing files.</source>
        <translation>هنگام نمایه‌سازی پرونده‌ها، تاریخچهٔ اخیر git هم پیوست شود.</translation>
    </message>
    <message>
        <source>Attribution</source>
        <translation>انتساب</translation>
    </message>
    <message>
        <source>Attribution appended when opening a pull-request URL.</source>
        <translation>انتسابی که هنگام باز کردن نشانی درخواست ادغام افزوده می‌شود.</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>خودکار</translation>
    </message>
    <message>
        <source>Auto Format on Agent Finish</source>
        <translation>قالب‌بندی خودکار پس از پایان کار عامل</translation>
    </message>
    <message>
        <source>Auto Import for Python</source>
        <translation>درون‌ریزی خودکار برای Python</translation>
    </message>
    <message>
        <source>Auto-Accept Web Search</source>
        <translation>پذیرش خودکار جست‌وجوی وب</translation>
    </message>
    <message>
        <source>Auto-Approve Mode Transitions</source>
        <translation>تأیید خودکار تغییر حالت</translation>
    </message>
    <message>
        <source>Auto-Hide Editor When Empty</source>
        <translation>پنهان شدن خودکار ویرایشگر هنگام خالی بودن</translation>
    </message>
    <message>
        <source>Auto-Run Network Access</source>
        <translation>دسترسی شبکه برای اجرای خودکار</translation>
    </message>
    <message>
        <source>Auto-Run on Agent Finish</source>
        <translation>اجرای خودکار پس از پایان کار عامل</translation>
    </message>
    <message>
        <source>Auto-run</source>
        <translation>اجرای خودکار</translation>
    </message>
    <message>
        <source>Auto-save non-agent composers</source>
        <translation>ذخیرهٔ خودکار نویسنده‌های غیرعامل</translation>
    </message>
    <message>
        <source>Auto: Optimize For</source>
        <translation>خودکار: بهینه برای</translation>
    </message>
    <message>
        <source>Base branch hint for remote/cloud-style agents.</source>
        <translation>راهنمای شاخهٔ پایه برای عامل‌های راه‌دور یا ابری.</translation>
    </message>
    <message>
        <source>Block MCP calls until the server reports ready/authenticated.</source>
        <translation>فراخوانی‌های MCP تا وقتی کارساز آماده یا احرازشده اعلام نشود مسدود بمانند.</translation>
    </message>
    <message>
        <source>Block writes and deletes outside the workspace unless allowed.</source>
        <translation>نوشتن و حذف بیرون از فضای کاری، جز در صورت اجازه، مسدود شود.</translation>
    </message>
    <message>
        <source>Branch Prefix</source>
        <translation>پیشوند شاخه</translation>
    </message>
    <message>
        <source>Build the local semantic/grep index for this machine.</source>
        <translation>نمایهٔ معنایی و grep محلی برای این رایانه ساخته شود.</translation>
    </message>
    <message>
        <source>Cap concurrent local language-server workspaces in this process.</source>
        <translation>سقف فضاهای کاری هم‌زمان کارساز زبان محلی در این فرایند.</translation>
    </message>
    <message>
        <source>Cap concurrent remote language-server sessions.</source>
        <translation>سقف نشست‌های هم‌زمان کارساز زبان راه‌دور.</translation>
    </message>
    <message>
        <source>Chat max width</source>
        <translation>بیشینهٔ پهنای گفت‌وگو</translation>
    </message>
    <message>
        <source>Chrome</source>
        <translation>قاب پنجره</translation>
    </message>
    <message>
        <source>Cloud Agents</source>
        <translation>عامل‌های ابری</translation>
    </message>
    <message>
        <source>Codebase</source>
        <translation>کد پروژه</translation>
    </message>
    <message>
        <source>Codebase Indexing</source>
        <translation>نمایه‌سازی کد پروژه</translation>
    </message>
    <message>
        <source>Collapse the editor area when no files or agent tabs are open.</source>
        <translation>وقتی هیچ پرونده یا زبانهٔ عاملی باز نیست، ناحیهٔ ویرایشگر جمع شود.</translation>
    </message>
    <message>
        <source>Command Allowlist</source>
        <translation>فهرست مجاز فرمان‌ها</translation>
    </message>
    <message>
        <source>Command prefixes that auto-run without asking.</source>
        <translation>پیشوندهای فرمانی که بدون پرسش خودکار اجرا می‌شوند.</translation>
    </message>
    <message>
        <source>Commit Attribution</source>
        <translation>انتساب کامیت</translation>
    </message>
    <message>
        <source>Compact tool cards and spacing in the agent transcript.</source>
        <translation>کارت‌های ابزار و فاصله‌ها در رونوشت عامل فشرده باشند.</translation>
    </message>
    <message>
        <source>Completion Sound</source>
        <translation>صدای پایان</translation>
    </message>
    <message>
        <source>Continue Interrupted Agents</source>
        <translation>ادامهٔ عامل‌های قطع‌شده</translation>
    </message>
    <message>
        <source>Continuous RPC File Recording</source>
        <translation>ثبت پیوستهٔ RPC در پرونده</translation>
    </message>
    <message>
        <source>Conversation</source>
        <translation>گفت‌وگو</translation>
    </message>
    <message>
        <source>Conversation Density</source>
        <translation>تراکم گفت‌وگو</translation>
    </message>
    <message>
        <source>Crash and hang reporting</source>
        <translation>گزارش از کار افتادن و هنگ کردن</translation>
    </message>
    <message>
        <source>Ctrl+P in the composer opens the workspace file picker for attachments.</source>
        <translation>‏Ctrl+P در نویسنده، انتخاب‌گر پروندهٔ فضای کاری را برای پیوست باز می‌کند.</translation>
    </message>
    <message>
        <source>Ctrl+Right accepts the next word of a completion.</source>
        <translation>‏Ctrl+Right واژهٔ بعدی پیشنهاد را می‌پذیرد.</translation>
    </message>
    <message>
        <source>Custom chime path</source>
        <translation>مسیر صدای دلخواه</translation>
    </message>
    <message>
        <source>Debug timeout prevention</source>
        <translation>جلوگیری از پایان مهلت هنگام اشکال‌زدایی</translation>
    </message>
    <message>
        <source>Default Approach</source>
        <translation>رویکرد پیش‌فرض</translation>
    </message>
    <message>
        <source>Default Environment</source>
        <translation>محیط پیش‌فرض</translation>
    </message>
    <message>
        <source>Default Model</source>
        <translation>مدل پیش‌فرض</translation>
    </message>
    <message>
        <source>Default cloud branch</source>
        <translation>شاخهٔ ابری پیش‌فرض</translation>
    </message>
    <message>
        <source>Default cloud model</source>
        <translation>مدل ابری پیش‌فرض</translation>
    </message>
    <message>
        <source>Default cloud repo</source>
        <translation>مخزن ابری پیش‌فرض</translation>
    </message>
    <message>
        <source>Density when the agent is an editor tab.</source>
        <translation>تراکم وقتی عامل در زبانهٔ ویرایشگر است.</translation>
    </message>
    <message>
        <source>Diagnostics</source>
        <translation>عیب‌یابی</translation>
    </message>
    <message>
        <source>Disable HTTP/1.1 SSE</source>
        <translation>غیرفعال کردن SSE روی ⁦HTTP/1.1⁩</translation>
    </message>
    <message>
        <source>Disable HTTP/2 on requests to vorlix-server.</source>
        <translation>‏⁦HTTP/2⁩ در درخواست‌ها به vorlix-server غیرفعال شود.</translation>
    </message>
    <message>
        <source>Disabled languages</source>
        <translation>زبان‌های غیرفعال</translation>
    </message>
    <message>
        <source>Docs</source>
        <translation>مستندات</translation>
    </message>
    <message>
        <source>Documentation URLs injected into agent context.</source>
        <translation>نشانی‌های مستنداتی که به زمینهٔ عامل افزوده می‌شوند.</translation>
    </message>
    <message>
        <source>Editor</source>
        <translation>ویرایشگر</translation>
    </message>
    <message>
        <source>Editor Tab completions</source>
        <translation>پیشنهادهای Tab در ویرایشگر</translation>
    </message>
    <message>
        <source>Editor conversation density</source>
        <translation>تراکم گفت‌وگو در ویرایشگر</translation>
    </message>
    <message>
        <source>Embedding Model</source>
        <translation>مدل بردارسازی</translation>
    </message>
    <message>
        <source>Empty-state tips</source>
        <translation>نکته‌های حالت خالی</translation>
    </message>
    <message>
        <source>Enable LSPs</source>
        <translation>فعال کردن کارسازهای زبان</translation>
    </message>
    <message>
        <source>Enable LSPs for Worktrees</source>
        <translation>فعال کردن کارسازهای زبان برای درخت‌های کاری</translation>
    </message>
    <message>
        <source>Enable shadow workspace</source>
        <translation>فعال کردن فضای کاری سایه</translation>
    </message>
    <message>
        <source>Enable the local HTTP/WebSocket control API.</source>
        <translation>رابط کنترل محلی ⁦HTTP/WebSocket⁩ فعال شود.</translation>
    </message>
    <message>
        <source>Enabled models list</source>
        <translation>فهرست مدل‌های فعال</translation>
    </message>
    <message>
        <source>Escape focuses the editor when you have a diff</source>
        <translation>‏Escape هنگام وجود تفاوت، تمرکز را به ویرایشگر می‌برد</translation>
    </message>
    <message>
        <source>Escape from the composer returns focus to the editor if a pending diff is open.</source>
        <translation>اگر تفاوتی در انتظار باز باشد، Escape در نویسنده تمرکز را به ویرایشگر برمی‌گرداند.</translation>
    </message>
    <message>
        <source>External-File Protection</source>
        <translation>محافظت از پرونده‌های بیرونی</translation>
    </message>
    <message>
        <source>Extra gitignore-style patterns applied on this machine.</source>
        <translation>الگوهای اضافه به سبک gitignore که روی این رایانه اعمال می‌شوند.</translation>
    </message>
    <message>
        <source>Fail agent streams that would fall back to HTTP/1.1 Server-Sent Events.</source>
        <translation>جریان‌های عاملی که به رویدادهای کارساز روی ⁦HTTP/1.1⁩ برمی‌گردند، با خطا پایان یابند.</translation>
    </message>
    <message>
        <source>Fetch Domain Allowlist</source>
        <translation>فهرست مجاز دامنه‌های دریافت</translation>
    </message>
    <message>
        <source>File extensions (without dot) that should not request completions.</source>
        <translation>پسوندهای پرونده (بدون نقطه) که نباید پیشنهاد بخواهند.</translation>
    </message>
    <message>
        <source>File picker in composer</source>
        <translation>انتخاب‌گر پرونده در نویسنده</translation>
    </message>
    <message>
        <source>File-Deletion Protection</source>
        <translation>محافظت از حذف پرونده</translation>
    </message>
    <message>
        <source>Folder for RPC logs. Empty uses the app data rpc-logs directory.</source>
        <translation>پوشهٔ گزارش‌های RPC. خالی یعنی پوشهٔ rpc-logs در دادهٔ برنامه.</translation>
    </message>
    <message>
        <source>Follow-Up Prompt Suggestions</source>
        <translation>پیشنهاد درخواست بعدی</translation>
    </message>
    <message>
        <source>Font smoothing</source>
        <translation>هموارسازی قلم</translation>
    </message>
    <message>
        <source>Force View Zones</source>
        <translation>نمایش اجباری ناحیه‌های دید</translation>
    </message>
    <message>
        <source>Forces agent writes through pending Accept/Reject instead of applying them at once.</source>
        <translation>نوشته‌های عامل به‌جای اعمال فوری، از مسیر پذیرش/رد در انتظار می‌گذرند.</translation>
    </message>
    <message>
        <source>Glob patterns that skip Tab completions.</source>
        <translation>الگوهای glob که پیشنهادهای Tab را نادیده می‌گیرند.</translation>
    </message>
    <message>
        <source>Global ignore list</source>
        <translation>فهرست نادیده‌گیری سراسری</translation>
    </message>
    <message>
        <source>HTTP</source>
        <translation>‏HTTP</translation>
    </message>
    <message>
        <source>HTTP Compatibility Mode</source>
        <translation>حالت سازگاری HTTP</translation>
    </message>
    <message>
        <source>Hide email</source>
        <translation>پنهان کردن رایانامه</translation>
    </message>
    <message>
        <source>Hierarchical ignore</source>
        <translation>نادیده‌گیری سلسله‌مراتبی</translation>
    </message>
    <message>
        <source>Hosts that Web Fetch may contact; an empty list allows any host; an entry that starts with an asterisk and a dot covers a domain and its subdomains.</source>
        <translation>میزبان‌هایی که دریافت وب می‌تواند با آن‌ها تماس بگیرد؛ فهرست خالی هر میزبانی را مجاز می‌کند؛ مدخلی که با ستاره و نقطه آغاز شود یک دامنه و زیردامنه‌هایش را در بر می‌گیرد.</translation>
    </message>
    <message>
        <source>Hours between automatic git worktree prune. 0 disables.</source>
        <translation>ساعت‌های میان هرس خودکار درخت‌های کاری git. صفر یعنی غیرفعال.</translation>
    </message>
    <message>
        <source>How thorough the generated review prompt is.</source>
        <translation>میزان دقت درخواست بازبینیِ ساخته‌شده.</translation>
    </message>
    <message>
        <source>If non-empty, Read is limited to matching paths.</source>
        <translation>اگر خالی نباشد، Read به مسیرهای منطبق محدود می‌شود.</translation>
    </message>
    <message>
        <source>If non-empty, Shell commands must start with one of these prefixes.</source>
        <translation>اگر خالی نباشد، فرمان‌های Shell باید با یکی از این پیشوندها آغاز شوند.</translation>
    </message>
    <message>
        <source>If non-empty, vorlix-server must be one of these hosts.</source>
        <translation>اگر خالی نباشد، vorlix-server باید یکی از این میزبان‌ها باشد.</translation>
    </message>
    <message>
        <source>Ignore</source>
        <translation>نادیده‌گیری</translation>
    </message>
    <message>
        <source>Ignore Symlinks in Ignore Search</source>
        <translation>نادیده گرفتن پیوندهای نمادین در جست‌وجوی قواعد نادیده‌گیری</translation>
    </message>
    <message>
        <source>Ignored Files</source>
        <translation>پرونده‌های نادیده‌گرفته</translation>
    </message>
    <message>
        <source>Include Submodules in Agent Review</source>
        <translation>گنجاندن زیرماژول‌ها در بازبینی عامل</translation>
    </message>
    <message>
        <source>Include Untracked Files in Agent Review</source>
        <translation>گنجاندن پرونده‌های ردگیری‌نشده در بازبینی عامل</translation>
    </message>
    <message>
        <source>Include commits with files</source>
        <translation>گنجاندن کامیت‌ها همراه پرونده‌ها</translation>
    </message>
    <message>
        <source>Include recent commit messages in codebase retrieval.</source>
        <translation>پیام‌های کامیت اخیر در بازیابی کد پروژه گنجانده شوند.</translation>
    </message>
    <message>
        <source>Include submodule diffs in review prompts.</source>
        <translation>تفاوت‌های زیرماژول‌ها در درخواست‌های بازبینی گنجانده شوند.</translation>
    </message>
    <message>
        <source>Include third-party plugins, skills, and other configs</source>
        <translation>گنجاندن افزونه‌ها، مهارت‌ها و پیکربندی‌های دیگران</translation>
    </message>
    <message>
        <source>Include untracked files in review prompts.</source>
        <translation>پرونده‌های ردگیری‌نشده در درخواست‌های بازبینی گنجانده شوند.</translation>
    </message>
    <message>
        <source>Index Repositories for Instant Grep</source>
        <translation>نمایه‌سازی مخزن‌ها برای grep فوری</translation>
    </message>
    <message>
        <source>Index git history</source>
        <translation>نمایه‌سازی تاریخچهٔ git</translation>
    </message>
    <message>
        <source>Indexing</source>
        <translation>نمایه‌سازی</translation>
    </message>
    <message>
        <source>Inline-diff performance protection</source>
        <translation>محافظت از کارایی تفاوت درون‌خطی</translation>
    </message>
    <message>
        <source>Jump on diff accept</source>
        <translation>پرش پس از پذیرش تفاوت</translation>
    </message>
    <message>
        <source>Keep New Agent / Settings visible in the title bar.</source>
        <translation>«عامل تازه» و «تنظیمات» در نوار عنوان دیده شوند.</translation>
    </message>
    <message>
        <source>Keep This Computer Awake</source>
        <translation>بیدار نگه داشتن این رایانه</translation>
    </message>
    <message>
        <source>Keep a file-content index for fast workspace search.</source>
        <translation>نمایهٔ محتوای پرونده‌ها برای جست‌وجوی سریع فضای کاری نگه داشته شود.</translation>
    </message>
    <message>
        <source>Keep a stub overlay when the inline diff is scrolled out of view.</source>
        <translation>وقتی تفاوت درون‌خطی از دید بیرون می‌رود، روکش کوچکی باقی بماند.</translation>
    </message>
    <message>
        <source>LSP</source>
        <translation>کارساز زبان</translation>
    </message>
    <message>
        <source>Layout</source>
        <translation>چیدمان</translation>
    </message>
    <message>
        <source>Leak Detection</source>
        <translation>تشخیص نشت</translation>
    </message>
    <message>
        <source>Legacy Terminal Tool</source>
        <translation>ابزار پایانهٔ قدیمی</translation>
    </message>
    <message>
        <source>Let SwitchMode change Plan/Debug/Agent without asking.</source>
        <translation>‏SwitchMode بتواند بدون پرسش میان طرح، اشکال‌زدایی و عامل جابه‌جا شود.</translation>
    </message>
    <message>
        <source>Local Trace Mode</source>
        <translation>حالت ردگیری محلی</translation>
    </message>
    <message>
        <source>Local embedding backend for semantic search.</source>
        <translation>پشتیبان بردارسازی محلی برای جست‌وجوی معنایی.</translation>
    </message>
    <message>
        <source>Log vorlix-server HTTP calls to a local folder.</source>
        <translation>فراخوانی‌های HTTP به vorlix-server در پوشه‌ای محلی ثبت شوند.</translation>
    </message>
    <message>
        <source>MCP Allowlist</source>
        <translation>فهرست مجاز MCP</translation>
    </message>
    <message>
        <source>MCP Tools Protection</source>
        <translation>محافظت از ابزارهای MCP</translation>
    </message>
    <message>
        <source>MCP namespaces that may auto-run. Empty + protection on means ask first.</source>
        <translation>فضاهای نام MCP که می‌توانند خودکار اجرا شوند. خالی با محافظت روشن یعنی اول پرسیده شود.</translation>
    </message>
    <message>
        <source>Manually Sent Messages from Queue</source>
        <translation>پیام‌های صف که دستی فرستاده می‌شوند</translation>
    </message>
    <message>
        <source>Mask the signed-in email in Settings and the account chip.</source>
        <translation>رایانامهٔ واردشده در تنظیمات و نشان حساب پوشانده شود.</translation>
    </message>
    <message>
        <source>Maximum Local LSP Workspaces</source>
        <translation>بیشینهٔ فضاهای کاری کارساز زبان محلی</translation>
    </message>
    <message>
        <source>Maximum Remote LSP Workspaces</source>
        <translation>بیشینهٔ فضاهای کاری کارساز زبان راه‌دور</translation>
    </message>
    <message>
        <source>Maximum git worktrees Vorlix will create for this repo.</source>
        <translation>بیشینهٔ درخت‌های کاری git که Vorlix برای این مخزن می‌سازد.</translation>
    </message>
    <message>
        <source>Maximum transcript and composer width in pixels. 0 fills the open pane (responsive split views).</source>
        <translation>بیشینهٔ پهنای رونوشت و نویسنده به پیکسل. صفر کل قاب باز را پر می‌کند (نماهای تقسیم‌شدهٔ پاسخ‌گو).</translation>
    </message>
    <message>
        <source>Model id for Task/subagent runs. Empty uses the parent conversation model.</source>
        <translation>شناسهٔ مدل برای اجرای Task و زیرعامل‌ها. خالی یعنی مدل گفت‌وگوی والد.</translation>
    </message>
    <message>
        <source>Model to prefer when Default Environment is cloud.</source>
        <translation>مدل ترجیحی وقتی محیط پیش‌فرض ابری است.</translation>
    </message>
    <message>
        <source>Models</source>
        <translation>مدل‌ها</translation>
    </message>
    <message>
        <source>Network access mode</source>
        <translation>حالت دسترسی شبکه</translation>
    </message>
    <message>
        <source>Network policy for remote/cloud-style agents.</source>
        <translation>سیاست شبکه برای عامل‌های راه‌دور یا ابری.</translation>
    </message>
    <message>
        <source>New Messages</source>
        <translation>پیام‌های تازه</translation>
    </message>
    <message>
        <source>Notifications</source>
        <translation>اعلان‌ها</translation>
    </message>
    <message>
        <source>Offer @file mentions and composer completions.</source>
        <translation>اشاره‌های ‎@file و پیشنهادهای نویسنده ارائه شوند.</translation>
    </message>
    <message>
        <source>Offer completions inside comments.</source>
        <translation>درون توضیحات هم پیشنهاد داده شود.</translation>
    </message>
    <message>
        <source>Offer to resume an agent that was interrupted when the app last quit.</source>
        <translation>پیشنهاد ادامهٔ عاملی که در آخرین خروج برنامه قطع شد.</translation>
    </message>
    <message>
        <source>Open Chat as Editor Tabs</source>
        <translation>باز کردن گفت‌وگو در زبانه‌های ویرایشگر</translation>
    </message>
    <message>
        <source>Open GitHub/GitLab PR links in the browser or try the in-app editor.</source>
        <translation>پیوندهای درخواست ادغام ⁦GitHub/GitLab⁩ در مرورگر یا در ویرایشگر درون برنامه باز شوند.</translation>
    </message>
    <message>
        <source>Open agent conversations as editor tabs. Off keeps them in the Agents side panel only.</source>
        <translation>گفت‌وگوهای عامل در زبانه‌های ویرایشگر باز شوند. خاموش یعنی فقط در قاب کناری عامل‌ها بمانند.</translation>
    </message>
    <message>
        <source>Open an agent review of the staged diff after you commit.</source>
        <translation>پس از کامیت، بازبینی عامل روی تفاوت آماده‌شده باز شود.</translation>
    </message>
    <message>
        <source>Optional local audio file for the completion sound. Empty uses the default beep.</source>
        <translation>پروندهٔ صوتی محلی اختیاری برای صدای پایان. خالی یعنی بوق پیش‌فرض.</translation>
    </message>
    <message>
        <source>PR Attribution</source>
        <translation>انتساب درخواست ادغام</translation>
    </message>
    <message>
        <source>PR Link Destination</source>
        <translation>مقصد پیوند درخواست ادغام</translation>
    </message>
    <message>
        <source>Partial Accepts</source>
        <translation>پذیرش جزئی</translation>
    </message>
    <message>
        <source>Persist draft composer text for Plan/Ask modes.</source>
        <translation>پیش‌نویس نویسنده در حالت‌های طرح و پرسش نگه داشته شود.</translation>
    </message>
    <message>
        <source>Pinned title actions</source>
        <translation>کنش‌های سنجاق‌شدهٔ عنوان</translation>
    </message>
    <message>
        <source>Plan editor text size</source>
        <translation>اندازهٔ متن ویرایشگر طرح</translation>
    </message>
    <message>
        <source>Play a sound when an agent turn finishes.</source>
        <translation>وقتی نوبت عامل تمام می‌شود صدایی پخش شود.</translation>
    </message>
    <message>
        <source>Prefer LSP additionalTextEdits (imports) when accepting Python completions.</source>
        <translation>هنگام پذیرش پیشنهادهای Python، ویرایش‌های اضافهٔ کارساز زبان (درون‌ریزی‌ها) ترجیح داده شوند.</translation>
    </message>
    <message>
        <source>Prefer antialiased UI fonts.</source>
        <translation>قلم‌های هموارشدهٔ رابط ترجیح داده شوند.</translation>
    </message>
    <message>
        <source>Prefer notifications same as chat</source>
        <translation>اعلان‌ها مانند گفت‌وگو</translation>
    </message>
    <message>
        <source>Prefer the older one-shot terminal tool instead of the session Shell tool.</source>
        <translation>ابزار پایانهٔ یک‌بارهٔ قدیمی به‌جای ابزار Shell نشست ترجیح داده شود.</translation>
    </message>
    <message>
        <source>Preferences</source>
        <translation>ترجیحات</translation>
    </message>
    <message>
        <source>Preferred cloud model for new conversations.</source>
        <translation>مدل ابری ترجیحی برای گفت‌وگوهای تازه.</translation>
    </message>
    <message>
        <source>Prefix applied when creating branches from Source Control.</source>
        <translation>پیشوندی که هنگام ساختن شاخه از کنترل منبع به کار می‌رود.</translation>
    </message>
    <message>
        <source>Prevent sleep while an agent is running.</source>
        <translation>تا وقتی عاملی در حال اجراست، رایانه به خواب نرود.</translation>
    </message>
    <message>
        <source>Privacy Mode</source>
        <translation>حالت حریم خصوصی</translation>
    </message>
    <message>
        <source>Product announcements</source>
        <translation>اطلاعیه‌های محصول</translation>
    </message>
    <message>
        <source>RPC Log Folder</source>
        <translation>پوشهٔ گزارش RPC</translation>
    </message>
    <message>
        <source>Read Allowlist</source>
        <translation>فهرست مجاز خواندن</translation>
    </message>
    <message>
        <source>Redact likely secrets in tool output and log a warning.</source>
        <translation>رازهای احتمالی در خروجی ابزار پوشانده شوند و هشداری ثبت شود.</translation>
    </message>
    <message>
        <source>Reduce transparency</source>
        <translation>کاهش شفافیت</translation>
    </message>
    <message>
        <source>Release Track</source>
        <translation>مسیر انتشار</translation>
    </message>
    <message>
        <source>Remember the last sidebar/panel layout or always start with the default.</source>
        <translation>آخرین چیدمان نوار کناری و قاب‌ها به خاطر سپرده شود یا همیشه با پیش‌فرض آغاز شود.</translation>
    </message>
    <message>
        <source>Remote Control</source>
        <translation>کنترل از راه دور</translation>
    </message>
    <message>
        <source>Report a hang if the UI thread does not respond for this many milliseconds.</source>
        <translation>اگر رشتهٔ رابط این‌قدر میلی‌ثانیه پاسخ ندهد، هنگ کردن گزارش شود.</translation>
    </message>
    <message>
        <source>Repository hint used when starting a remote/cloud-style agent.</source>
        <translation>راهنمای مخزن هنگام آغاز عامل راه‌دور یا ابری.</translation>
    </message>
    <message>
        <source>Repository name/path globs that should not be indexed.</source>
        <translation>الگوهای glob نام یا مسیر مخزن که نباید نمایه شوند.</translation>
    </message>
    <message>
        <source>Request language-server completions as you type.</source>
        <translation>هنگام تایپ، از کارساز زبان پیشنهاد خواسته شود.</translation>
    </message>
    <message>
        <source>Require approval before the agent deletes files.</source>
        <translation>پیش از حذف پرونده‌ها به‌دست عامل، تأیید لازم باشد.</translation>
    </message>
    <message>
        <source>Require approval for MCP tools unless the namespace is allowlisted.</source>
        <translation>ابزارهای MCP جز در فضاهای نام مجاز، به تأیید نیاز داشته باشند.</translation>
    </message>
    <message>
        <source>Required Domains</source>
        <translation>دامنه‌های الزامی</translation>
    </message>
    <message>
        <source>Restore the last folder and window size on launch, or start empty.</source>
        <translation>هنگام آغاز، آخرین پوشه و اندازهٔ پنجره بازگردانده شود یا خالی آغاز شود.</translation>
    </message>
    <message>
        <source>Reveal the file in the editor when an agent write is accepted.</source>
        <translation>وقتی نوشتهٔ عامل پذیرفته شد، پرونده در ویرایشگر نشان داده شود.</translation>
    </message>
    <message>
        <source>Review Control Location</source>
        <translation>جای کنترل بازبینی</translation>
    </message>
    <message>
        <source>Review before apply</source>
        <translation>بازبینی پیش از اعمال</translation>
    </message>
    <message>
        <source>Run LSP format on files the agent changed when the turn ends.</source>
        <translation>در پایان نوبت، قالب‌بندی کارساز زبان روی پرونده‌هایی که عامل تغییر داد اجرا شود.</translation>
    </message>
    <message>
        <source>Run Web Search without asking when the tool is enabled.</source>
        <translation>وقتی ابزار فعال است، جست‌وجوی وب بدون پرسش اجرا شود.</translation>
    </message>
    <message>
        <source>Scale agent transcript text (0.8–1.6).</source>
        <translation>مقیاس متن رونوشت عامل (۰٫۸ تا ۱٫۶).</translation>
    </message>
    <message>
        <source>Scale plan markdown in the transcript.</source>
        <translation>مقیاس markdown طرح در رونوشت.</translation>
    </message>
    <message>
        <source>Send anonymized crash and UI hang reports to vorlix-server so issues can be fixed.</source>
        <translation>گزارش‌های بی‌نام از کار افتادن و هنگ رابط به vorlix-server فرستاده شوند تا مشکلات رفع شوند.</translation>
    </message>
    <message>
        <source>Show View Zone When Preview Box Is Clipped</source>
        <translation>نمایش ناحیهٔ دید وقتی کادر پیش‌نمایش بریده شده</translation>
    </message>
    <message>
        <source>Show a confirmation preview before inserting AI text into the terminal.</source>
        <translation>پیش از درج متن هوش مصنوعی در پایانه، پیش‌نمایش تأیید نشان داده شود.</translation>
    </message>
    <message>
        <source>Show desktop notifications for tool failures and permission denials.</source>
        <translation>برای شکست ابزارها و ردِ اجازه‌ها اعلان رومیزی نشان داده شود.</translation>
    </message>
    <message>
        <source>Show desktop notifications when an agent finishes.</source>
        <translation>وقتی کار عامل تمام می‌شود اعلان رومیزی نشان داده شود.</translation>
    </message>
    <message>
        <source>Show empty-state tips and getting-started chips in Agents.</source>
        <translation>نکته‌های حالت خالی و نشان‌های شروع کار در عامل‌ها نشان داده شوند.</translation>
    </message>
    <message>
        <source>Show inbox, toasts, and banners for Vorlix product news such as new models.</source>
        <translation>صندوق پیام، اعلان‌های کوتاه و نوارها برای خبرهای Vorlix مانند مدل‌های تازه نشان داده شوند.</translation>
    </message>
    <message>
        <source>Show suggested prompts when a conversation is empty.</source>
        <translation>وقتی گفت‌وگو خالی است، درخواست‌های پیشنهادی نشان داده شوند.</translation>
    </message>
    <message>
        <source>Show the bottom status bar.</source>
        <translation>نوار وضعیت پایین نشان داده شود.</translation>
    </message>
    <message>
        <source>Show the inline Ask/Edit toolbar when text is selected in the editor.</source>
        <translation>وقتی متنی در ویرایشگر برگزیده شد، نوار ابزار پرسش/ویرایش نشان داده شود.</translation>
    </message>
    <message>
        <source>Show the top command bar.</source>
        <translation>نوار فرمان بالا نشان داده شود.</translation>
    </message>
    <message>
        <source>Skip creating a worktree if the repo is larger than this many GB. 0 is unlimited.</source>
        <translation>اگر مخزن بزرگ‌تر از این مقدار گیگابایت باشد، درخت کاری ساخته نشود. صفر یعنی بی‌حد.</translation>
    </message>
    <message>
        <source>Skip desktop toasts when the conversation tab is already focused.</source>
        <translation>وقتی زبانهٔ گفت‌وگو در تمرکز است، اعلان رومیزی نشان داده نشود.</translation>
    </message>
    <message>
        <source>Skip heavy diff highlighting for very large agent edits.</source>
        <translation>برای ویرایش‌های بسیار بزرگ عامل، برجسته‌سازی سنگین تفاوت انجام نشود.</translation>
    </message>
    <message>
        <source>Skip symlink ignore files when discovering ignore rules.</source>
        <translation>هنگام یافتن قواعد نادیده‌گیری، پرونده‌های پیوند نمادین نادیده گرفته شوند.</translation>
    </message>
    <message>
        <source>Smart Allowlist</source>
        <translation>فهرست مجاز هوشمند</translation>
    </message>
    <message>
        <source>Start Agent Review on Commit</source>
        <translation>آغاز بازبینی عامل هنگام کامیت</translation>
    </message>
    <message>
        <source>Start a review of files the agent changed when the turn ends.</source>
        <translation>در پایان نوبت، بازبینی پرونده‌هایی که عامل تغییر داد آغاز شود.</translation>
    </message>
    <message>
        <source>Start language servers for the current workspace.</source>
        <translation>کارسازهای زبان برای فضای کاری کنونی آغاز شوند.</translation>
    </message>
    <message>
        <source>Start language servers when the workspace is a git worktree.</source>
        <translation>وقتی فضای کاری یک درخت کاری git است، کارسازهای زبان آغاز شوند.</translation>
    </message>
    <message>
        <source>Status Bar</source>
        <translation>نوار وضعیت</translation>
    </message>
    <message>
        <source>Subagent model</source>
        <translation>مدل زیرعامل</translation>
    </message>
    <message>
        <source>Suggest a next prompt after the agent finishes.</source>
        <translation>پس از پایان کار عامل، درخواست بعدی پیشنهاد شود.</translation>
    </message>
    <message>
        <source>Suggestions While Commenting</source>
        <translation>پیشنهاد هنگام نوشتن توضیح</translation>
    </message>
    <message>
        <source>System</source>
        <translation>سامانه</translation>
    </message>
    <message>
        <source>System Notifications</source>
        <translation>اعلان‌های سامانه</translation>
    </message>
    <message>
        <source>Team-Level Repository Control</source>
        <translation>کنترل مخزن در سطح تیم</translation>
    </message>
    <message>
        <source>Terminal AI checks</source>
        <translation>بررسی‌های هوش مصنوعی پایانه</translation>
    </message>
    <message>
        <source>Terminal preview box</source>
        <translation>کادر پیش‌نمایش پایانه</translation>
    </message>
    <message>
        <source>Text Size</source>
        <translation>اندازهٔ متن</translation>
    </message>
    <message>
        <source>Themed inline diff background</source>
        <translation>پس‌زمینهٔ تفاوت درون‌خطی هم‌رنگ پوسته</translation>
    </message>
    <message>
        <source>Tint Accept/Reject diffs with the current theme colors.</source>
        <translation>تفاوت‌های پذیرش/رد با رنگ‌های پوستهٔ کنونی رنگ‌آمیزی شوند.</translation>
    </message>
    <message>
        <source>Tips</source>
        <translation>نکته‌ها</translation>
    </message>
    <message>
        <source>Title Bar</source>
        <translation>نوار عنوان</translation>
    </message>
    <message>
        <source>Toolbar on Selection</source>
        <translation>نوار ابزار هنگام گزینش</translation>
    </message>
    <message>
        <source>Trailer written on commits created from Vorlix.</source>
        <translation>پانوشتی که روی کامیت‌های ساخته‌شده از Vorlix نوشته می‌شود.</translation>
    </message>
    <message>
        <source>UI hang threshold (ms)</source>
        <translation>آستانهٔ هنگ رابط (میلی‌ثانیه)</translation>
    </message>
    <message>
        <source>Update Mode</source>
        <translation>حالت به‌روزرسانی</translation>
    </message>
    <message>
        <source>Updates</source>
        <translation>به‌روزرسانی‌ها</translation>
    </message>
    <message>
        <source>Use longer network timeouts while debugging slow models.</source>
        <translation>هنگام اشکال‌زدایی مدل‌های کُند، مهلت‌های شبکهٔ طولانی‌تر به کار رود.</translation>
    </message>
    <message>
        <source>Use opaque panels instead of translucent chrome.</source>
        <translation>به‌جای قاب نیمه‌شفاف، قاب‌های مات به کار رود.</translation>
    </message>
    <message>
        <source>Voice Submit Keywords</source>
        <translation>واژه‌های ارسال با صدا</translation>
    </message>
    <message>
        <source>Vorlix Tab</source>
        <translation>‏Tab در Vorlix</translation>
    </message>
    <message>
        <source>Wait for MCP Authentication</source>
        <translation>انتظار برای احراز هویت MCP</translation>
    </message>
    <message>
        <source>Walk parent folders for extra .vorlixignore / .agentignore files.</source>
        <translation>پوشه‌های والد برای پرونده‌های اضافهٔ ‎.vorlixignore و ‎.agentignore پیموده شوند.</translation>
    </message>
    <message>
        <source>Warn before running agent-generated terminal commands that look destructive.</source>
        <translation>پیش از اجرای فرمان‌های پایانه‌ای که عامل ساخته و ویرانگر به نظر می‌رسند، هشدار داده شود.</translation>
    </message>
    <message>
        <source>Warning Notifications</source>
        <translation>اعلان‌های هشدار</translation>
    </message>
    <message>
        <source>Web Fetch Tool</source>
        <translation>ابزار دریافت وب</translation>
    </message>
    <message>
        <source>Web Search Tool</source>
        <translation>ابزار جست‌وجوی وب</translation>
    </message>
    <message>
        <source>What happens when you click Send on a queued composer.</source>
        <translation>آنچه هنگام زدن «ارسال» در نویسندهٔ صف‌شده رخ می‌دهد.</translation>
    </message>
    <message>
        <source>When Auto is selected, prefer cheaper, balanced, or more capable models.</source>
        <translation>وقتی «خودکار» برگزیده است، مدل‌های ارزان‌تر، متعادل یا تواناتر ترجیح داده شوند.</translation>
    </message>
    <message>
        <source>When non-empty, only these model ids are offered.</source>
        <translation>اگر خالی نباشد، فقط همین شناسه‌های مدل پیشنهاد می‌شوند.</translation>
    </message>
    <message>
        <source>When on, agent writes are staged in memory and written only after Accept; off (the default) applies Write and Edit at once, with Keep/Revert review afterwards.</source>
        <translation>وقتی روشن است، نوشته‌های عامل در حافظه آماده می‌مانند و فقط پس از پذیرش نوشته می‌شوند؛ خاموش (پیش‌فرض) Write و Edit را فوراً اعمال می‌کند و پس از آن بازبینی نگه‌داشتن/بازگرداندن می‌آید.</translation>
    </message>
    <message>
        <source>When the agent is already running: queue, interrupt, or send immediately.</source>
        <translation>وقتی عامل در حال اجراست: در صف، قطع یا ارسال فوری.</translation>
    </message>
    <message>
        <source>Where agent file review (Accept/Reject) is shown.</source>
        <translation>جایی که بازبینی پرونده‌های عامل (پذیرش/رد) نشان داده می‌شود.</translation>
    </message>
    <message>
        <source>Where new agents run: this machine, last SSH host, or a cloud-style remote.</source>
        <translation>جای اجرای عامل‌های تازه: این رایانه، آخرین میزبان SSH یا یک میزبان ابری.</translation>
    </message>
    <message>
        <source>Whether network tools auto-run, always ask, or follow the permission mode.</source>
        <translation>ابزارهای شبکه خودکار اجرا شوند، همیشه بپرسند یا از حالت اجازه پیروی کنند.</translation>
    </message>
    <message>
        <source>Whitespace-Only Suggestions</source>
        <translation>پیشنهادهای فقط فاصله</translation>
    </message>
    <message>
        <source>Window Layout</source>
        <translation>چیدمان پنجره</translation>
    </message>
    <message>
        <source>Window Restoration</source>
        <translation>بازگردانی پنجره</translation>
    </message>
    <message>
        <source>Words that submit the composer when spoken.</source>
        <translation>واژه‌هایی که گفتنشان نویسنده را ارسال می‌کند.</translation>
    </message>
    <message>
        <source>Worktree cleanup interval</source>
        <translation>فاصلهٔ پاک‌سازی درخت‌های کاری</translation>
    </message>
    <message>
        <source>Worktree max count</source>
        <translation>بیشینهٔ شمار درخت‌های کاری</translation>
    </message>
    <message>
        <source>Worktrees</source>
        <translation>درخت‌های کاری</translation>
    </message>
    <message>
        <source>Worktrees max size</source>
        <translation>بیشینهٔ اندازهٔ درخت‌های کاری</translation>
    </message>
    <message>
        <source>Wrap code blocks</source>
        <translation>شکستن خط بلوک‌های کد</translation>
    </message>
    <message>
        <source>Wrap fenced code in the transcript instead of horizontal scroll.</source>
        <translation>کد محصور در رونوشت به‌جای لغزش افقی، شکسته شود.</translation>
    </message>
    <message>
        <source>Write agent request/response traces under the app data traces folder.</source>
        <translation>ردهای درخواست و پاسخ عامل در پوشهٔ traces دادهٔ برنامه نوشته شوند.</translation>
    </message>
    <message>
        <source>Default layout</source>
        <translation>چیدمان پیش‌فرض</translation>
    </message>
    <message>
        <source>Remember the last layout</source>
        <translation>به خاطر سپردن آخرین چیدمان</translation>
    </message>
    <message>
        <source>Reopen the last windows</source>
        <translation>باز کردن دوباره آخرین پنجره‌ها</translation>
    </message>
    <message>
        <source>Start with an empty window</source>
        <translation>آغاز با پنجره خالی</translation>
    </message>
    <message>
        <source>In the editor</source>
        <translation>در ویرایشگر</translation>
    </message>
    <message>
        <source>Balance</source>
        <translation>توازن</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>خاموش</translation>
    </message>
    <message>
        <source>No training</source>
        <translation>بدون آموزش</translation>
    </message>
    <message>
        <source>No storage</source>
        <translation>بدون ذخیره</translation>
    </message>
    <message>
        <source>In the side bar</source>
        <translation>در نوار کناری</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>پیش‌فرض</translation>
    </message>
    <message>
        <source>Manual</source>
        <translation>دستی</translation>
    </message>
    <message>
        <source>Check at start</source>
        <translation>بررسی هنگام آغاز</translation>
    </message>
    <message>
        <source>Apply quietly on quit</source>
        <translation>اعمال بی‌صدا هنگام خروج</translation>
    </message>
    <message>
        <source>None</source>
        <translation>هیچ</translation>
    </message>
    <message>
        <source>Stable</source>
        <translation>پایدار</translation>
    </message>
    <message>
        <source>Pre-release</source>
        <translation>پیش‌انتشار</translation>
    </message>
    <message>
        <source>Local</source>
        <translation>محلی</translation>
    </message>
    <message>
        <source>Last used</source>
        <translation>آخرین استفاده‌شده</translation>
    </message>
    <message>
        <source>Cloud</source>
        <translation>ابری</translation>
    </message>
    <message>
        <source>Compact</source>
        <translation>فشرده</translation>
    </message>
    <message>
        <source>Cost</source>
        <translation>هزینه</translation>
    </message>
    <message>
        <source>Intelligence</source>
        <translation>هوشمندی</translation>
    </message>
    <message>
        <source>Queue</source>
        <translation>صف</translation>
    </message>
    <message>
        <source>Interrupt</source>
        <translation>قطع کار</translation>
    </message>
    <message>
        <source>Send now</source>
        <translation>فرستادن فوری</translation>
    </message>
    <message>
        <source>Allow</source>
        <translation>اجازه</translation>
    </message>
    <message>
        <source>Deny</source>
        <translation>رد</translation>
    </message>
    <message>
        <source>Quick</source>
        <translation>سریع</translation>
    </message>
    <message>
        <source>Thorough</source>
        <translation>دقیق</translation>
    </message>
    <message>
        <source>Vorlix</source>
        <translation>Vorlix</translation>
    </message>
    <message>
        <source>Co-author</source>
        <translation>هم‌نویسنده</translation>
    </message>
    <message>
        <source>Browser</source>
        <translation>مرورگر</translation>
    </message>
    <message>
        <source>Enabled</source>
        <translation>فعال</translation>
    </message>
    <message>
        <source>Disabled</source>
        <translation>غیرفعال</translation>
    </message>
    <message>
        <source>Allow all</source>
        <translation>اجازه به همه</translation>
    </message>
    <message>
        <source>Default allowlist</source>
        <translation>فهرست مجاز پیش‌فرض</translation>
    </message>
    <message>
        <source>Allowlist only</source>
        <translation>فقط فهرست مجاز</translation>
    </message>
    <message>
        <source>Hashed</source>
        <translation>درهم‌سازی‌شده</translation>
    </message>
    <message>
        <source>Hashed, wide</source>
        <translation>درهم‌سازی‌شده، گسترده</translation>
    </message>
    <message>
        <source>How Vorlix-server retains request metadata. No storage keeps only token counts.</source>
        <translation>نحوهٔ نگه‌داری فراداده‌های درخواست در Vorlix-server. «بدون ذخیره» فقط شمار توکن‌ها را نگه می‌دارد.</translation>
    </message>
    <message>
        <source>How the program checks for new desktop builds: Default downloads them in the background, Manual only checks when you ask, None turns the checks off; Check at start and Apply quietly on quit are further choices.</source>
        <translation>نحوهٔ بررسی نسخه‌های تازهٔ رومیزی: «پیش‌فرض» آن‌ها را در پس‌زمینه بارگیری می‌کند، «دستی» فقط به درخواست شما بررسی می‌کند، «هیچ» بررسی را خاموش می‌کند؛ «بررسی هنگام آغاز» و «اعمال بی‌صدا هنگام خروج» گزینه‌های دیگرند.</translation>
    </message>
    <message>
        <source>Stable skips the pre-release builds of the setup feed.</source>
        <translation>«پایدار» نسخه‌های پیش‌انتشار خوراک نصب را نادیده می‌گیرد.</translation>
    </message>
</context>
<context>
    <name>ProblemsPanel</name>
    <message>
        <source>No problems reported for open files.</source>
        <translation>برای پرونده‌های باز مشکلی گزارش نشده است.</translation>
    </message>
    <message>
        <source>No diagnostics yet.</source>
        <translation>هنوز عیب‌یابی‌ای نیست.</translation>
    </message>
</context>
<context>
    <name>ProductBanner</name>
    <message>
        <source>Open</source>
        <translation>باز کردن</translation>
    </message>
    <message>
        <source>Dismiss</source>
        <translation>کنار گذاشتن</translation>
    </message>
    <message>
        <source>What&apos;s new</source>
        <translation>تازه‌ها</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>No internet connection. Using the locally saved session.</source>
        <translation>اتصال اینترنت نیست. از نشست ذخیره‌شده محلی استفاده می‌شود.</translation>
    </message>
    <message>
        <source>No internet connection (%1). Using the locally saved session.</source>
        <translation>اتصال اینترنت نیست (⁦%1⁩). از نشست ذخیره‌شده محلی استفاده می‌شود.</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>رونوشت شد</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>رونوشت</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>لغو</translation>
    </message>
</context>
<context>
    <name>RecoveryOffer</name>
    <message>
        <source>and %1 more</source>
        <translation>و ⁦%1⁩ پروندهٔ دیگر</translation>
    </message>
    <message>
        <source>Recover Unsaved Changes</source>
        <translation>بازیابی تغییرات ذخیره‌نشده</translation>
    </message>
    <message>
        <source>Vorlix ended before this file was saved:</source>
        <translation>‏Vorlix پیش از ذخیرهٔ این پرونده بسته شد:</translation>
    </message>
    <message>
        <source>Vorlix ended before these files were saved:</source>
        <translation>‏Vorlix پیش از ذخیرهٔ این پرونده‌ها بسته شد:</translation>
    </message>
    <message>
        <source>Restore the changes? They open as unsaved edits; the files on disk stay as they are until you save.</source>
        <translation>تغییرات بازگردانده شوند؟ به‌صورت ویرایش ذخیره‌نشده باز می‌شوند و پرونده‌های روی دیسک تا وقتی ذخیره نکنید دست نمی‌خورند.</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>بازگردانی</translation>
    </message>
    <message>
        <source>Not Now</source>
        <translation>اکنون نه</translation>
    </message>
    <message>
        <source>These files could not be opened; their changes are kept for the next start:</source>
        <translation>این پرونده‌ها باز نشدند؛ تغییراتشان برای اجرای بعدی نگه داشته می‌شود:</translation>
    </message>
    <message>
        <source>%1 changed on disk after these edits were made.

Restore your edits over the file as it is now, or discard them?</source>
        <translation>⁦%1⁩ پس از این ویرایش‌ها روی دیسک تغییر کرده است.

ویرایش‌های شما روی پروندهٔ کنونی بازگردانده شوند یا کنار گذاشته شوند؟</translation>
    </message>
</context>
<context>
    <name>RemoteConnection</name>
    <message>
        <source>%1 via %2</source>
        <translation>⁦%1⁩ از راه ⁦%2⁩</translation>
    </message>
    <message>
        <source>Connection to %1 lost</source>
        <translation>اتصال به ⁦%1⁩ از دست رفت</translation>
    </message>
    <message>
        <source>Reconnecting to %1…</source>
        <translation>اتصال دوباره به ⁦%1⁩…</translation>
    </message>
    <message>
        <source>SSH: connecting…</source>
        <translation>‏SSH: در حال اتصال…</translation>
    </message>
    <message>
        <source>Authenticating to the SSH host…</source>
        <translation>در حال احراز هویت نزد میزبان SSH…</translation>
    </message>
    <message>
        <source>SSH: stopping host…</source>
        <translation>‏SSH: در حال توقف میزبان…</translation>
    </message>
    <message>
        <source>Stopping the Vorlix host process on the remote machine.</source>
        <translation>فرایند میزبان Vorlix روی ماشین دور متوقف می‌شود.</translation>
    </message>
    <message>
        <source>SSH: %1 (lost)</source>
        <translation>SSH: %1 (قطع)</translation>
    </message>
    <message>
        <source>The connection to %1 is lost. Click to retry.</source>
        <translation>اتصال به ⁦%1⁩ از دست رفته است. برای تلاش دوباره کلیک کنید.</translation>
    </message>
    <message>
        <source>SSH: reconnecting…</source>
        <translation>‏SSH: در حال اتصال دوباره…</translation>
    </message>
    <message>
        <source>The Vorlix host on %1 stopped; starting it again…</source>
        <translation>میزبان Vorlix روی ⁦%1⁩ متوقف شد؛ دوباره اجرا می‌شود…</translation>
    </message>
    <message>
        <source>SSH: installing host…</source>
        <translation>‏SSH: در حال نصب میزبان…</translation>
    </message>
    <message>
        <source>Installing and starting Vorlix host on the remote machine. Details are in Remote SSH.</source>
        <translation>میزبان Vorlix روی ماشین دور نصب و اجرا می‌شود. جزئیات در Remote SSH است.</translation>
    </message>
    <message>
        <source>The connection to %1 dropped. Reconnecting to %1…</source>
        <translation>اتصال به ⁦%1⁩ قطع شد. اتصال دوباره به ⁦%1⁩…</translation>
    </message>
    <message>
        <source>SSH: %1</source>
        <translation>SSH: %1</translation>
    </message>
    <message>
        <source>Connected to %1. Click for remote commands.</source>
        <translation>به ⁦%1⁩ وصل است. برای فرمان‌های دور کلیک کنید.</translation>
    </message>
    <message>
        <source>Local</source>
        <translation>محلی</translation>
    </message>
    <message>
        <source>This window is using the local machine. Click to connect to an SSH host.</source>
        <translation>این پنجره از رایانهٔ محلی استفاده می‌کند. برای وصل‌شدن به میزبان SSH کلیک کنید.</translation>
    </message>
    <message>
        <source>Connecting to SSH host…</source>
        <translation>در حال اتصال به میزبان SSH…</translation>
    </message>
    <message>
        <source>Stopping remote Vorlix host…</source>
        <translation>در حال متوقف‌کردن میزبان دوردست Vorlix…</translation>
    </message>
    <message>
        <source>Installing Vorlix host…</source>
        <translation>در حال نصب میزبان Vorlix…</translation>
    </message>
    <message>
        <source>Connect to Host</source>
        <translation>اتصال به میزبان</translation>
    </message>
    <message>
        <source>A connection is already in progress.</source>
        <translation>اتصالی از پیش در جریان است.</translation>
    </message>
    <message>
        <source>Enter a host alias or user@host:port.</source>
        <translation>نام مستعار میزبان یا user@host:port را وارد کنید.</translation>
    </message>
    <message>
        <source>OpenSSH client (ssh) was not found. Install system OpenSSH and try again.</source>
        <translation>کلاینت OpenSSH (ssh) پیدا نشد. OpenSSH سیستم را نصب کنید و دوباره تلاش کنید.</translation>
    </message>
    <message>
        <source>Leaving %1 to connect to another host.</source>
        <translation>ترک ⁦%1⁩ برای اتصال به میزبانی دیگر.</translation>
    </message>
    <message>
        <source>Reading the SSH host keys…</source>
        <translation>در حال خواندن کلیدهای میزبان SSH…</translation>
    </message>
    <message>
        <source>Unknown SSH host</source>
        <translation>میزبان SSH ناشناخته</translation>
    </message>
    <message>
        <source>The SSH host keys could not be read: %1</source>
        <translation>کلیدهای میزبان SSH خوانده نشدند: ⁦%1⁩</translation>
    </message>
    <message>
        <source>The authenticity of these SSH hosts cannot be established because they are not in known_hosts:

%1

Connect and add the host keys? Changed keys are never overwritten.</source>
        <translation>اصالت این میزبان‌های SSH تأیید نمی‌شود، چون در known_hosts نیستند:

⁦%1⁩

وصل شوید و کلیدهای میزبان افزوده شوند؟ کلیدهای تغییرکرده هرگز بازنویسی نمی‌شوند.</translation>
    </message>
    <message>
        <source>The keys of %1 are read and shown next, through these hosts.</source>
        <translation>کلیدهای ⁦%1⁩ از راه این میزبان‌ها خوانده و سپس نشان داده می‌شوند.</translation>
    </message>
    <message>
        <source>Adding the SSH host keys…</source>
        <translation>در حال افزودن کلیدهای میزبان SSH…</translation>
    </message>
    <message>
        <source>The host keys could not be added to known_hosts: %1</source>
        <translation>کلیدهای میزبان به known_hosts افزوده نشدند: ⁦%1⁩</translation>
    </message>
    <message>
        <source>These SSH hosts are not in known_hosts, and their host keys could not be read to show you their fingerprints:

%1

Check and add their keys by connecting once with ssh in a terminal, then try again.</source>
        <translation>این میزبان‌های SSH در known_hosts نیستند و کلیدهایشان برای نشان دادن اثر انگشت خوانده نشد:

⁦%1⁩

با یک بار اتصال از راه ssh در پایانه کلیدهایشان را بررسی و اضافه کنید، سپس دوباره تلاش کنید.</translation>
    </message>
    <message>
        <source>A remote folder on %1 is open in this window.

Close it and connect this window to %2, or connect to %2 in a new window?</source>
        <translation>پوشه‌ای راه‌دور روی ⁦%1⁩ در این پنجره باز است.

آن را ببندید و این پنجره را به ⁦%2⁩ وصل کنید، یا در پنجره‌ای تازه به ⁦%2⁩ وصل شوید؟</translation>
    </message>
    <message>
        <source>Close Folder and Connect</source>
        <translation>بستن پوشه و اتصال</translation>
    </message>
    <message>
        <source>Open in New Window</source>
        <translation>باز کردن در پنجرهٔ تازه</translation>
    </message>
    <message>
        <source>Already connected to %1.</source>
        <translation>از پیش به ⁦%1⁩ وصل است.</translation>
    </message>
    <message>
        <source>Remote host identification has changed. The stored host key was not overwritten.

%1</source>
        <translation>شناسهٔ میزبان دور تغییر کرده است. کلید ذخیره‌شدهٔ میزبان بازنویسی نشد.

⁦%1⁩</translation>
    </message>
    <message>
        <source>SSH authentication failed. Saved password was forgotten; enter it again.</source>
        <translation>احراز هویت SSH ناموفق بود. گذرواژهٔ ذخیره‌شده فراموش شد؛ دوباره آن را وارد کنید.</translation>
    </message>
    <message>
        <source>Authenticated to %1</source>
        <translation>احراز هویت نزد ⁦%1⁩ انجام شد</translation>
    </message>
    <message>
        <source>Reached through jump host: %1</source>
        <translation>از راه میزبان واسط: ⁦%1⁩</translation>
    </message>
    <message>
        <source>Host install failed: %1</source>
        <translation>نصب میزبان ناموفق بود: ⁦%1⁩</translation>
    </message>
    <message>
        <source>SSH authenticated, but Vorlix host could not be installed or started.

%1</source>
        <translation>احراز هویت SSH انجام شد، اما میزبان Vorlix نصب یا اجرا نشد.

⁦%1⁩</translation>
    </message>
    <message>
        <source>Reusing the Vorlix host already running on the server…</source>
        <translation>استفادهٔ دوباره از میزبان Vorlix که روی سرور در حال اجراست…</translation>
    </message>
    <message>
        <source>Updated remote Vorlix host to client version %1…</source>
        <translation>میزبان Vorlix دور به نسخهٔ کلاینت ⁦%1⁩ به‌روز شد…</translation>
    </message>
    <message>
        <source>Opening SSH tunnel to the host Local API…</source>
        <translation>در حال باز کردن تونل SSH به Local API میزبان…</translation>
    </message>
    <message>
        <source>Opening SSH tunnel…</source>
        <translation>در حال باز کردن تونل SSH…</translation>
    </message>
    <message>
        <source>Tunnel failed: %1</source>
        <translation>تونل ناموفق بود: ⁦%1⁩</translation>
    </message>
    <message>
        <source>Reconnected to %1.</source>
        <translation>دوباره به ⁦%1⁩ وصل شد.</translation>
    </message>
    <message>
        <source>The open remote folder belongs to another host; it stays open and saves once this window is connected to its host again.</source>
        <translation>پوشهٔ دور باز از میزبان دیگری است؛ باز می‌ماند و وقتی این پنجره دوباره به میزبان آن وصل شود، ذخیره می‌کند.</translation>
    </message>
    <message>
        <source>The open remote folder belongs to another host; it was closed.</source>
        <translation>پوشهٔ راه‌دور باز از آنِ میزبانی دیگر بود؛ بسته شد.</translation>
    </message>
    <message>
        <source>Reconnected to the Vorlix host.</source>
        <translation>دوباره به میزبان Vorlix وصل شد.</translation>
    </message>
    <message>
        <source>Connected. Use Open Remote Folder to pick a directory on the host.</source>
        <translation>وصل شد. با «باز کردن پوشهٔ دور» پوشه‌ای روی میزبان برگزینید.</translation>
    </message>
    <message>
        <source>Host rejected the connection token. Preparing the host again…</source>
        <translation>میزبان توکن اتصال را نپذیرفت. میزبان دوباره آماده می‌شود…</translation>
    </message>
    <message>
        <source>Disconnected. The remote Vorlix host was left running.</source>
        <translation>قطع شد. میزبان Vorlix دور در حال اجرا ماند.</translation>
    </message>
    <message>
        <source>Kill Remote Host</source>
        <translation>متوقف‌کردن میزبان دوردست</translation>
    </message>
    <message>
        <source>Connect to an SSH host first.</source>
        <translation>نخست به یک میزبان SSH وصل شوید.</translation>
    </message>
    <message>
        <source>Stop the Vorlix host process on %1?

Close Remote Connection leaves the host running so you can reconnect. Kill Remote Host ends the leftover server on the remote machine.</source>
        <translation>فرایند میزبان Vorlix روی ⁦%1⁩ متوقف شود؟

«بستن اتصال دور» میزبان را در حال اجرا نگه می‌دارد تا بتوانید دوباره وصل شوید. «پایان دادن به میزبان دور» سرور باقی‌مانده روی ماشین دور را می‌بندد.</translation>
    </message>
    <message>
        <source>Unable to stop the remote Vorlix host.</source>
        <translation>توقف میزبان Vorlix دور ممکن نشد.</translation>
    </message>
    <message>
        <source>Remote Vorlix host was killed. Leftover versions were removed.</source>
        <translation>میزبان Vorlix دور بسته شد. نسخه‌های باقی‌مانده پاک شدند.</translation>
    </message>
    <message>
        <source>The Vorlix host of this version was stopped. Vorlix hosts that serve other desktops (%1) were left running, with their folders.</source>
        <translation>میزبان Vorlix این نسخه متوقف شد. میزبان‌های Vorlix که به میزکارهای دیگر خدمت می‌دهند (⁦%1⁩)، همراه با پوشه‌هایشان در حال اجرا ماندند.</translation>
    </message>
    <message>
        <source>Reconnecting to %1 (try %2 of %3)…</source>
        <translation>اتصال دوباره به ⁦%1⁩ (تلاش ⁦%2⁩ از ⁦%3⁩)…</translation>
    </message>
    <message>
        <source>Reconnecting to %1 failed: %2</source>
        <translation>اتصال دوباره به ⁦%1⁩ ناموفق بود: ⁦%2⁩</translation>
    </message>
    <message>
        <source>The connection to %1 could not be brought back.</source>
        <translation>اتصال به ⁦%1⁩ دوباره برقرار نشد.</translation>
    </message>
    <message>
        <source>The connection to %1 is lost and could not be brought back. Your open files keep their text.

Retry now, or later from the remote status button.</source>
        <translation>اتصال به ⁦%1⁩ از دست رفته و دوباره برقرار نشد. پرونده‌های باز متن خود را نگه می‌دارند.

هم‌اکنون دوباره تلاش کنید، یا بعداً از دکمهٔ وضعیت دور.</translation>
    </message>
    <message>
        <source>The connection to %1 is lost and could not be brought back: %2

Your open files keep their text. Retry now, or later from the remote status button.</source>
        <translation>اتصال به ⁦%1⁩ از دست رفته و دوباره برقرار نشد: ⁦%2⁩

پرونده‌های باز متن خود را نگه می‌دارند. هم‌اکنون دوباره تلاش کنید، یا بعداً از دکمهٔ وضعیت دور.</translation>
    </message>
    <message>
        <source>Connection Lost</source>
        <translation>اتصال از دست رفت</translation>
    </message>
    <message>
        <source>SSH tunnel dropped. Reconnecting…</source>
        <translation>تونل SSH قطع شد. اتصال دوباره…</translation>
    </message>
    <message>
        <source>SSH tunnel reconnected.</source>
        <translation>تونل SSH دوباره وصل شد.</translation>
    </message>
    <message>
        <source>SSH tunnel reconnect failed: %1</source>
        <translation>اتصال دوبارهٔ تونل SSH ناموفق بود: ⁦%1⁩</translation>
    </message>
</context>
<context>
    <name>RemoteFolderPickerDialog</name>
    <message>
        <source>Open Folder</source>
        <translation>باز کردن پوشه</translation>
    </message>
    <message>
        <source>Open a folder on %1</source>
        <translation>باز کردن پوشه‌ای روی ⁦%1⁩</translation>
    </message>
    <message>
        <source>Folders are listed from the remote filesystem. No local copy is created.</source>
        <translation>پوشه‌ها از سامانهٔ پرونده‌های راه‌دور فهرست می‌شوند. هیچ رونوشت محلی ساخته نمی‌شود.</translation>
    </message>
    <message>
        <source>Up</source>
        <translation>بالا</translation>
    </message>
    <message>
        <source>/home/user/project</source>
        <translation>/home/user/project</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>انصراف</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>تأیید</translation>
    </message>
    <message>
        <source>Remote listing is unavailable.</source>
        <translation>فهرست‌گیری راه‌دور در دسترس نیست.</translation>
    </message>
    <message>
        <source>Listing…</source>
        <translation>در حال فهرست‌گیری…</translation>
    </message>
    <message>
        <source>%1 folders</source>
        <translation>⁦%1⁩ پوشه</translation>
    </message>
    <message>
        <source>Could not list that remote folder.</source>
        <translation>فهرست آن پوشهٔ راه‌دور گرفته نشد.</translation>
    </message>
</context>
<context>
    <name>RemotePtyBackend</name>
    <message>
        <source>Shell is not running.</source>
        <translation>پوسته در حال اجرا نیست.</translation>
    </message>
    <message>
        <source>Shell is already running.</source>
        <translation>پوسته از پیش در حال اجراست.</translation>
    </message>
    <message>
        <source>Remote terminal I/O is unavailable.</source>
        <translation>ورودی و خروجی پایانهٔ راه‌دور در دسترس نیست.</translation>
    </message>
</context>
<context>
    <name>RemotePtyIo</name>
    <message>
        <source>Shell is already running.</source>
        <translation>پوسته از پیش در حال اجراست.</translation>
    </message>
    <message>
        <source>Remote terminal could not be created.</source>
        <translation>پایانهٔ راه‌دور ساخته نشد.</translation>
    </message>
    <message>
        <source>Remote terminal did not return a session id.</source>
        <translation>پایانهٔ راه‌دور شناسهٔ نشست برنگرداند.</translation>
    </message>
</context>
<context>
    <name>SessionManager</name>
    <message>
        <source>HTTPS is required for remote vorlix-server addresses. Loopback HTTP is allowed.</source>
        <translation>برای نشانی‌های دوردست vorlix-server به HTTPS نیاز است. HTTP روی نشانی محلی (loopback) مجاز است.</translation>
    </message>
    <message>
        <source>Desktop sign-in failed. Try again.</source>
        <translation>ورود از برنامه ناموفق بود. دوباره تلاش کنید.</translation>
    </message>
    <message>
        <source>Sign-in timed out. Try again from the app.</source>
        <translation>مهلت ورود به پایان رسید. دوباره از برنامه تلاش کنید.</translation>
    </message>
    <message>
        <source>Could not open a browser: copy the link</source>
        <translation>هیچ مرورگری باز نشد: پیوند را رونوشت کنید</translation>
    </message>
    <message>
        <source>Vorlix could not keep your sign-in: neither the system keyring nor a file of your own would store it. Check that the data folder can be written, then sign in again.</source>
        <translation>Vorlix نتوانست ورود شما را نگه دارد: نه دسته‌کلید سامانه و نه پرونده‌ای از آنِ شما آن را نگه نداشت. بررسی کنید که پوشهٔ داده نوشتنی باشد، سپس دوباره وارد شوید.</translation>
    </message>
</context>
<context>
    <name>SettingsPage</name>
    <message>
        <source>General</source>
        <translation>عمومی</translation>
    </message>
    <message>
        <source>Privacy, notifications, tips, and system behavior. Account-scoped rows sync when you are signed in.</source>
        <translation>حریم خصوصی، اعلان‌ها، نکته‌ها و رفتار سیستم. ردیف‌های وابسته به حساب هنگام ورود همگام می‌شوند.</translation>
    </message>
    <message>
        <source>Appearance</source>
        <translation>ظاهر</translation>
    </message>
    <message>
        <source>Theme, window chrome, title bar, and layout restoration.</source>
        <translation>پوسته، قاب پنجره، نوار عنوان و بازگرداندن چیدمان.</translation>
    </message>
    <message>
        <source>Agents</source>
        <translation>عامل‌ها</translation>
    </message>
    <message>
        <source>Conversation, auto-run, and how agent writes are applied. Cloud inference goes through vorlix-server; optional BYOK keys are proxied the same way.</source>
        <translation>گفتگو، اجرای خودکار و چگونگی اعمال نوشته‌های عامل. پردازش ابری از طریق vorlix-server انجام می‌شود؛ کلیدهای شخصی اختیاری نیز به همین راه فرستاده می‌شوند.</translation>
    </message>
    <message>
        <source>Tab</source>
        <translation>تکمیل کد</translation>
    </message>
    <message>
        <source>Language-server completions as you type. These apply to the editor, not cloud inference.</source>
        <translation>تکمیل‌های کارساز زبان هنگام تایپ. این‌ها برای ویرایشگرند، نه پردازش ابری.</translation>
    </message>
    <message>
        <source>Models</source>
        <translation>مدل‌ها</translation>
    </message>
    <message>
        <source>Pick the default model, then choose which models appear in the chat picker. Unchecked models stay in this list so you can turn them back on.</source>
        <translation>مدل پیش‌فرض را برگزینید، سپس تعیین کنید کدام مدل‌ها در انتخابگر گفتگو بیایند. مدل‌های علامت‌نخورده در این فهرست می‌مانند تا بتوانید دوباره روشنشان کنید.</translation>
    </message>
    <message>
        <source>Indexing</source>
        <translation>نمایه‌سازی</translation>
    </message>
    <message>
        <source>Local codebase index, ignore rules, and language servers.</source>
        <translation>نمایهٔ محلی کد، قاعده‌های نادیده‌گیری و کارسازهای زبان.</translation>
    </message>
    <message>
        <source>Git &amp; PRs</source>
        <translation>گیت و درخواست‌های ادغام</translation>
    </message>
    <message>
        <source>Commit attribution, branch names, and agent review prompts.</source>
        <translation>انتساب کامیت‌ها، نام شاخه‌ها و درخواست‌های بازبینی عامل.</translation>
    </message>
    <message>
        <source>Network</source>
        <translation>شبکه</translation>
    </message>
    <message>
        <source>vorlix-server URL, HTTP compatibility, and cloud-agent defaults.</source>
        <translation>نشانی vorlix-server، سازگاری HTTP و پیش‌فرض‌های عامل ابری.</translation>
    </message>
    <message>
        <source>MCP</source>
        <translation>‏MCP</translation>
    </message>
    <message>
        <source>Connect Model Context Protocol servers (stdio or SSE). Saved to ~/.vorlix/mcp.json.</source>
        <translation>کارسازهای Model Context Protocol را وصل کنید (stdio یا SSE). در ⁦~/.vorlix/mcp.json⁩ ذخیره می‌شود.</translation>
    </message>
    <message>
        <source>Skills</source>
        <translation>مهارت‌ها</translation>
    </message>
    <message>
        <source>Skills package domain-specific knowledge that the agent applies when relevant. User skills live in ~/.vorlix/skills. Project skills live in .vorlix/skills. Built-in skills cannot be deleted.</source>
        <translation>مهارت‌ها دانش ویژهٔ یک حوزه را بسته‌بندی می‌کنند تا عامل هر جا لازم باشد به کار ببرد. مهارت‌های کاربر در ⁦~/.vorlix/skills⁩ و مهارت‌های پروژه در ⁦.vorlix/skills⁩ هستند. مهارت‌های درونی حذف‌شدنی نیستند.</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>حساب</translation>
    </message>
    <message>
        <source>Sign in so that your models, preferences, and agent sessions sync with vorlix-server.</source>
        <translation>وارد شوید تا مدل‌ها، ترجیحات و نشست‌های عامل شما با vorlix-server همگام شوند.</translation>
    </message>
    <message>
        <source>Beta</source>
        <translation>آزمایشی</translation>
    </message>
    <message>
        <source>Diagnostics, traces, and experimental editor behavior.</source>
        <translation>عیب‌یابی، ردگیری‌ها و رفتار آزمایشی ویرایشگر.</translation>
    </message>
    <message>
        <source>SETTINGS</source>
        <translation>تنظیمات</translation>
    </message>
    <message>
        <source>Search settings</source>
        <translation>جستجوی تنظیمات</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>زبان</translation>
    </message>
    <message>
        <source>Theme</source>
        <translation>پوسته</translation>
    </message>
    <message>
        <source>System</source>
        <translation>سیستم</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>روشن</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>تیره</translation>
    </message>
    <message>
        <source>Use official Vorlix server (%1)</source>
        <translation>استفاده از سرور رسمی Vorlix (⁦%1⁩)</translation>
    </message>
    <message>
        <source>vorlix-server URL</source>
        <translation>نشانی vorlix-server</translation>
    </message>
    <message>
        <source>AI never talks to OpenAI directly. Official traffic uses HTTPS on port 443 (%1). Turn the switch off only for a custom deployment.</source>
        <translation>هوش مصنوعی هرگز مستقیم با OpenAI گفت‌وگو نمی‌کند. ترافیک رسمی از HTTPS روی درگاه 443 (⁦%1⁩) می‌گذرد. این کلید را فقط برای استقرار سفارشی خاموش کنید.</translation>
    </message>
    <message>
        <source>Custom server mode is for advanced / self-hosted use only. Connecting to unknown sources may increase the risk of credential or data theft.</source>
        <translation>حالت سرور سفارشی فقط برای استفادهٔ پیشرفته / خودمیزبان است. اتصال به منابع ناشناخته ممکن است خطر سرقت اطلاعات ورود یا داده‌ها را بیشتر کند.</translation>
    </message>
    <message>
        <source>Remote addresses must use HTTPS. Loopback HTTP (127.0.0.1) is allowed for local development.</source>
        <translation>نشانی‌های راه دور باید از HTTPS استفاده کنند. HTTP روی نشانی محلی (127.0.0.1) برای توسعهٔ محلی مجاز است.</translation>
    </message>
    <message>
        <source>Enable Local API</source>
        <translation>فعال‌سازی Local API</translation>
    </message>
    <message>
        <source>Host</source>
        <translation>میزبان</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>درگاه</translation>
    </message>
    <message>
        <source>Local API exposes workspace and agent tools on loopback for automation. It is separate from cloud AI.</source>
        <translation>‏Local API ابزارهای فضای کار و عامل را برای خودکارسازی روی نشانی محلی در دسترس می‌گذارد. این از هوش مصنوعی ابری جداست.</translation>
    </message>
    <message>
        <source>Web search provider</source>
        <translation>سرویس جست‌وجوی وب</translation>
    </message>
    <message>
        <source>DuckDuckGo (no key)</source>
        <translation>‏DuckDuckGo (بدون کلید)</translation>
    </message>
    <message>
        <source>Brave Search</source>
        <translation>جست‌وجوی Brave</translation>
    </message>
    <message>
        <source>SerpAPI</source>
        <translation>SerpAPI</translation>
    </message>
    <message>
        <source>Web search API key</source>
        <translation>کلید API جست‌وجوی وب</translation>
    </message>
    <message>
        <source>Run network diagnostics</source>
        <translation>اجرای عیب‌یابی شبکه</translation>
    </message>
    <message>
        <source>Pinging vorlix-server…</source>
        <translation>در حال بررسی دسترسی به vorlix-server…</translation>
    </message>
    <message>
        <source>Custom vorlix-server</source>
        <translation>‏vorlix-server سفارشی</translation>
    </message>
    <message>
        <source>This option is for custom / self-hosted use only.</source>
        <translation>این گزینه فقط برای استفادهٔ سفارشی / خودمیزبان است.</translation>
    </message>
    <message>
        <source>Connecting to unknown sources may increase the risk of credential or data theft. Continue only if you trust the server.</source>
        <translation>اتصال به منابع ناشناخته ممکن است خطر سرقت اطلاعات ورود یا داده‌ها را بیشتر کند. فقط اگر به این سرور اعتماد دارید ادامه دهید.</translation>
    </message>
    <message>
        <source>Signed in</source>
        <translation>وارد شده‌اید</translation>
    </message>
    <message>
        <source>Not signed in</source>
        <translation>وارد نشده‌اید</translation>
    </message>
    <message>
        <source>Sign in to unlock the cloud AI models.</source>
        <translation>برای استفاده از مدل‌های هوش مصنوعی ابری وارد شوید.</translation>
    </message>
    <message>
        <source>Sign out</source>
        <translation>خروج از حساب</translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation>ورود</translation>
    </message>
    <message>
        <source>Ask</source>
        <translation>پرسیدن</translation>
    </message>
    <message>
        <source>Confirm each tool before it runs.</source>
        <translation>پیش از اجرای هر ابزار تأیید بگیرد.</translation>
    </message>
    <message>
        <source>Allow safe</source>
        <translation>اجازهٔ امن‌ها</translation>
    </message>
    <message>
        <source>Auto-run reads and other low-risk tools; ask for writes, terminal, and network.</source>
        <translation>خواندن‌ها و دیگر ابزارهای کم‌خطر خودکار اجرا شوند؛ برای نوشتن، ترمینال و شبکه پرسیده شود.</translation>
    </message>
    <message>
        <source>Allow all</source>
        <translation>اجازهٔ همه</translation>
    </message>
    <message>
        <source>Auto-run agent tools (Vorlix Auto-run). Default. Restrict below or switch to Ask.</source>
        <translation>ابزارهای عامل خودکار اجرا شوند (اجرای خودکار Vorlix). پیش‌فرض. در پایین محدود کنید یا به «پرسیدن» بروید.</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>خاموش</translation>
    </message>
    <message>
        <source>Soft (Job / rlimits)</source>
        <translation>نرم (Job / rlimits)</translation>
    </message>
    <message>
        <source>Restricted (fail-closed Job + tighter caps)</source>
        <translation>محدود (Job بسته در خطا + سقف‌های تنگ‌تر)</translation>
    </message>
    <message>
        <source>agent.v1 Connect</source>
        <translation>agent.v1 Connect</translation>
    </message>
    <message>
        <source>agent.v1 Connect (legacy label)</source>
        <translation>‏agent.v1 Connect (برچسب قدیمی)</translation>
    </message>
    <message>
        <source>Timeout</source>
        <translation>مهلت</translation>
    </message>
    <message>
        <source>Stall timeout. The timer restarts whenever the model stream sends data, so long replies are not cut off while tokens are still arriving.</source>
        <translation>مهلت توقف. هر بار که جریان مدل داده‌ای بفرستد زمان‌سنج از نو آغاز می‌شود، پس پاسخ‌های بلند تا وقتی توکن می‌رسد قطع نمی‌شوند.</translation>
    </message>
    <message>
        <source>Auto-apply agent file writes (on by default; disable to Accept before disk write)</source>
        <translation>نوشته‌های فایل عامل خودکار اعمال شوند (به‌طور پیش‌فرض روشن؛ برای پذیرش پیش از نوشتن روی دیسک خاموش کنید)</translation>
    </message>
    <message>
        <source>Tool permissions</source>
        <translation>مجوزهای ابزار</translation>
    </message>
    <message>
        <source>Ask confirms each tool. Allow safe auto-runs reads. Allow all auto-runs tools (default). Network, web search, and terminal checks are extra toggles in Agents.</source>
        <translation>«پرسیدن» هر ابزار را تأیید می‌گیرد. «اجازهٔ امن‌ها» خواندن‌ها را خودکار اجرا می‌کند. «اجازهٔ همه» ابزارها را خودکار اجرا می‌کند (پیش‌فرض). بررسی‌های شبکه، جستجوی وب و ترمینال کلیدهای جداگانه‌ای در «عامل‌ها» هستند.</translation>
    </message>
    <message>
        <source>Debug: dump assembled prompt to .vorlix/debug/last-assembled-prompt.md</source>
        <translation>اشکال‌زدایی: پرامپت ساخته‌شده در ‎⁦.vorlix/debug/last-assembled-prompt.md⁩‎ نوشته شود</translation>
    </message>
    <message>
        <source>Confine Shell cwd to workspace roots (policy, not OS sandbox)</source>
        <translation>پوشهٔ کاری Shell به ریشه‌های فضای کار محدود شود (سیاست، نه جعبه‌شن سیستم‌عامل)</translation>
    </message>
    <message>
        <source>Extra Shell deny patterns</source>
        <translation>الگوهای ممنوع اضافی Shell</translation>
    </message>
    <message>
        <source>Shell allowlist prefixes (optional)</source>
        <translation>پیشوندهای مجاز Shell (اختیاری)</translation>
    </message>
    <message>
        <source>Shell OS sandbox</source>
        <translation>جعبه‌شن سیستم‌عامل برای Shell</translation>
    </message>
    <message>
        <source>Deny network-looking Shell commands unless escalated</source>
        <translation>فرمان‌های Shell که شبیه دسترسی شبکه‌اند رد شوند مگر با ارتقای مجوز</translation>
    </message>
    <message>
        <source>Cloud protocol</source>
        <translation>پروتکل ابری</translation>
    </message>
    <message>
        <source>Both options use the same Connect agent.v1 wire. Pool vs own-model routing is decided on the server from the selected model’s provider_type.</source>
        <translation>هر دو گزینه از همان سیم Connect agent.v1 استفاده می‌کنند. مسیریابی استخر یا مدل شخصی روی سرور از provider_type مدل انتخاب‌شده تعیین می‌شود.</translation>
    </message>
    <message>
        <source>Hooks</source>
        <translation>هوک‌ها</translation>
    </message>
    <message>
        <source>Reload hooks</source>
        <translation>بارگذاری دوبارهٔ هوک‌ها</translation>
    </message>
    <message>
        <source>Loaded from ~/.vorlix/hooks.json (and project .vorlix/.agents overlays).
Events: sessionStart, sessionEnd, before/after tool hooks.
</source>
        <translation>بارگذاری‌شده از ‎⁦~/.vorlix/hooks.json⁩‎ (و لایه‌های ‎⁦.vorlix/.agents⁩‎ پروژه).
رویدادها: sessionStart، sessionEnd، هوک‌های پیش و پس از ابزار.
</translation>
    </message>
    <message>
        <source>%1 event(s), %2 command(s): %3</source>
        <translation>⁦%1⁩ رویداد، ⁦%2⁩ فرمان: ⁦%3⁩</translation>
    </message>
    <message>
        <source>No hooks registered yet.</source>
        <translation>هنوز هیچ هوکی ثبت نشده است.</translation>
    </message>
    <message>
        <source>Mode</source>
        <translation>حالت</translation>
    </message>
    <message>
        <source>Default model</source>
        <translation>مدل پیش‌فرض</translation>
    </message>
    <message>
        <source>Bring your own key (optional): keys stay on this device and are sent with each Agent request so vorlix-server can call your provider.</source>
        <translation>کلید شخصی (اختیاری): کلیدها روی همین دستگاه می‌مانند و با هر درخواست عامل فرستاده می‌شوند تا vorlix-server بتواند با ارائه‌دهندهٔ شما تماس بگیرد.</translation>
    </message>
    <message>
        <source>Vorlix-pool models still use Vorlix accounts.</source>
        <translation>مدل‌های استخر Vorlix همچنان از حساب‌های Vorlix استفاده می‌کنند.</translation>
    </message>
    <message>
        <source>Bring your own key</source>
        <translation>کلید شخصی</translation>
    </message>
    <message>
        <source>Use my OpenAI / OpenAI-compatible key</source>
        <translation>کلید OpenAI یا سازگار با OpenAI خودم به کار رود</translation>
    </message>
    <message>
        <source>OpenAI API key</source>
        <translation>کلید API ‏OpenAI</translation>
    </message>
    <message>
        <source>Override OpenAI base URL</source>
        <translation>نشانی پایهٔ جایگزین OpenAI</translation>
    </message>
    <message>
        <source>https://… (optional)</source>
        <translation>‏https:⁦//…⁩ (اختیاری)</translation>
    </message>
    <message>
        <source>Use my Anthropic key</source>
        <translation>کلید Anthropic خودم به کار رود</translation>
    </message>
    <message>
        <source>Anthropic API key</source>
        <translation>کلید API ‏Anthropic</translation>
    </message>
    <message>
        <source>Use my Google AI key</source>
        <translation>کلید Google AI خودم به کار رود</translation>
    </message>
    <message>
        <source>Google AI API key</source>
        <translation>کلید API ‏Google AI</translation>
    </message>
    <message>
        <source>Refresh models</source>
        <translation>تازه‌سازی مدل‌ها</translation>
    </message>
    <message>
        <source>Available models</source>
        <translation>مدل‌های در دسترس</translation>
    </message>
    <message>
        <source>Every model vorlix-server offers your account is listed here.</source>
        <translation>هر مدلی که vorlix-server به حساب شما عرضه می‌کند اینجا فهرست شده است.</translation>
    </message>
    <message>
        <source>Uncheck to hide it from the composer picker. Check it again — or use Enable all — to restore it. Auto is always available.</source>
        <translation>تیکش را بردارید تا از انتخابگر نگارشگر پنهان شود. برای بازگرداندن دوباره تیک بزنید — یا «فعال‌سازی همه» را بزنید. «خودکار» همیشه در دسترس است.</translation>
    </message>
    <message>
        <source>Search models</source>
        <translation>جستجوی مدل‌ها</translation>
    </message>
    <message>
        <source>No models are available for your account.</source>
        <translation>هیچ مدلی برای حساب شما در دسترس نیست.</translation>
    </message>
    <message>
        <source>Sign in to load the model list.</source>
        <translation>برای بارگذاری فهرست مدل‌ها وارد شوید.</translation>
    </message>
    <message>
        <source>%1 of %2 models are hidden from the chat picker. Check a model here to restore it.</source>
        <translation>⁦%1⁩ از ⁦%2⁩ مدل از انتخابگر گفتگو پنهان است. برای بازگرداندن، مدل را اینجا تیک بزنید.</translation>
    </message>
    <message>
        <source>No enabled models in this list. Click Show all models to restore one.</source>
        <translation>هیچ مدل فعالی در این فهرست نیست. برای بازگرداندن یکی، «نمایش همهٔ مدل‌ها» را بزنید.</translation>
    </message>
    <message>
        <source>No models match that search. Try the model id or display name.</source>
        <translation>هیچ مدلی با این جستجو جور نیست. شناسه یا نام نمایشی مدل را امتحان کنید.</translation>
    </message>
    <message>
        <source>Show enabled only</source>
        <translation>فقط فعال‌ها</translation>
    </message>
    <message>
        <source>Show all models</source>
        <translation>نمایش همهٔ مدل‌ها</translation>
    </message>
    <message>
        <source>Enable all</source>
        <translation>فعال‌سازی همه</translation>
    </message>
    <message>
        <source>Sign in to load cloud models from vorlix-server.</source>
        <translation>برای بارگذاری مدل‌های ابری از vorlix-server وارد شوید.</translation>
    </message>
    <message>
        <source>%1 model(s) available</source>
        <translation>⁦%1⁩ مدل در دسترس</translation>
    </message>
    <message>
        <source>Could not load models: %1</source>
        <translation>بارگذاری مدل‌ها ممکن نشد: ⁦%1⁩</translation>
    </message>
    <message>
        <source>Server name</source>
        <translation>نام سرور</translation>
    </message>
    <message>
        <source>Transport</source>
        <translation>انتقال</translation>
    </message>
    <message>
        <source>Command (stdio)</source>
        <translation>فرمان (stdio)</translation>
    </message>
    <message>
        <source>Args (space-separated)</source>
        <translation>آرگومان‌ها (جدا با فاصله)</translation>
    </message>
    <message>
        <source>URL (SSE)</source>
        <translation>نشانی (SSE)</translation>
    </message>
    <message>
        <source>Add / update</source>
        <translation>افزودن / به‌روزرسانی</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>حذف</translation>
    </message>
    <message>
        <source>Reload</source>
        <translation>بارگذاری دوباره</translation>
    </message>
    <message>
        <source>Project .vorlix/mcp.json still overrides user servers with the same name. Reload reconnects stdio and SSE clients.</source>
        <translation>فایل ‎⁦.vorlix/mcp.json⁩‎ پروژه همچنان سرورهای هم‌نام کاربر را جایگزین می‌کند. بارگذاری دوباره کلاینت‌های stdio و SSE را دوباره وصل می‌کند.</translation>
    </message>
    <message>
        <source>Project servers</source>
        <translation>سرورهای پروژه</translation>
    </message>
    <message>
        <source> (%1 tools)</source>
        <translation> (⁦%1⁩ ابزار)</translation>
    </message>
    <message>
        <source>User config: %1 · %2 server(s)</source>
        <translation>پیکربندی کاربر: ⁦%1⁩ · ⁦%2⁩ سرور</translation>
    </message>
    <message>
        <source>Approved</source>
        <translation>تأییدشده</translation>
    </message>
    <message>
        <source>Waiting for approval</source>
        <translation>در انتظار تأیید</translation>
    </message>
    <message>
        <source>Revoke</source>
        <translation>لغو تأیید</translation>
    </message>
    <message>
        <source>Approve</source>
        <translation>تأیید</translation>
    </message>
    <message>
        <source>Project hooks waiting for approval</source>
        <translation>هوک‌های پروژه در انتظار تأیید</translation>
    </message>
    <message>
        <source>Server name is required.</source>
        <translation>نام سرور لازم است.</translation>
    </message>
    <message>
        <source>stdio command is required.</source>
        <translation>فرمان stdio لازم است.</translation>
    </message>
    <message>
        <source>SSE URL is required.</source>
        <translation>نشانی SSE لازم است.</translation>
    </message>
    <message>
        <source>Saved %1. Starting servers…</source>
        <translation>⁦%1⁩ ذخیره شد. در حال راه‌اندازی سرورها…</translation>
    </message>
    <message>
        <source>Removed %1. Reloading…</source>
        <translation>⁦%1⁩ حذف شد. در حال بارگذاری دوباره…</translation>
    </message>
    <message>
        <source>Reloading MCP servers…</source>
        <translation>در حال بارگذاری دوبارهٔ سرورهای MCP…</translation>
    </message>
    <message>
        <source>Reloaded MCP servers.</source>
        <translation>سرورهای MCP دوباره بارگذاری شدند.</translation>
    </message>
    <message>
        <source>New Skill</source>
        <translation>مهارت تازه</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>تازه‌سازی</translation>
    </message>
    <message>
        <source>No skills yet. Create a user or project skill to teach the agent a workflow.</source>
        <translation>هنوز مهارتی نیست. یک مهارت کاربر یا پروژه بسازید تا روند کاری را به عامل بیاموزید.</translation>
    </message>
    <message>
        <source>%1 skill(s). User skills apply to every workspace; project skills stay in the repo.</source>
        <translation>⁦%1⁩ مهارت. مهارت‌های کاربر در همهٔ فضاهای کاری به کار می‌روند؛ مهارت‌های پروژه در مخزن می‌مانند.</translation>
    </message>
    <message>
        <source>User</source>
        <translation>کاربر</translation>
    </message>
    <message>
        <source>Project</source>
        <translation>پروژه</translation>
    </message>
    <message>
        <source>Built-in</source>
        <translation>داخلی</translation>
    </message>
    <message>
        <source>%1 · %2</source>
        <translation>%1 · %2</translation>
    </message>
    <message>
        <source>Manual · %1</source>
        <translation>دستی · ⁦%1⁩</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>باز کردن</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>حذف</translation>
    </message>
    <message>
        <source>What this skill does and when to use it</source>
        <translation>این مهارت چه می‌کند و کی باید به کار رود</translation>
    </message>
    <message>
        <source>User (~/.vorlix/skills)</source>
        <translation>کاربر (‎⁦~/.vorlix/skills⁩‎)</translation>
    </message>
    <message>
        <source>Project (.vorlix/skills)</source>
        <translation>پروژه (‎⁦.vorlix/skills⁩‎)</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>نام</translation>
    </message>
    <message>
        <source>Description</source>
        <translation>توضیح</translation>
    </message>
    <message>
        <source>Location</source>
        <translation>محل</translation>
    </message>
    <message>
        <source>Delete Skill</source>
        <translation>حذف مهارت</translation>
    </message>
    <message>
        <source>Delete “%1”? This cannot be undone.</source>
        <translation>«⁦%1⁩» حذف شود؟ این کار بازگشت‌پذیر نیست.</translation>
    </message>
    <message>
        <source>Extra folders</source>
        <translation>پوشه‌های اضافی</translation>
    </message>
    <message>
        <source>Add secondary folders to this workspace (indexed as @extra/&lt;name&gt;/…). Open a primary folder first.</source>
        <translation>پوشه‌های فرعی را به این فضای کاری بیفزایید (با نشانی ‎@extra/&lt;name&gt;/…‎ نمایه می‌شوند). نخست یک پوشهٔ اصلی باز کنید.</translation>
    </message>
    <message>
        <source>Add folder</source>
        <translation>افزودن پوشه</translation>
    </message>
    <message>
        <source>Import settings from VS Code</source>
        <translation>وارد کردن تنظیمات از VS Code</translation>
    </message>
    <message>
        <source>Create / edit .vorlixignore</source>
        <translation>ساختن / ویرایش ‎.vorlixignore‎</translation>
    </message>
    <message>
        <source>(No workspace open)</source>
        <translation>(هیچ فضای کاری باز نیست)</translation>
    </message>
    <message>
        <source>(None)</source>
        <translation>(هیچ)</translation>
    </message>
    <message>
        <source>Add Extra Folder</source>
        <translation>افزودن پوشهٔ اضافی</translation>
    </message>
    <message>
        <source>Could not add folder</source>
        <translation>افزودن پوشه ممکن نشد</translation>
    </message>
    <message>
        <source>Open a workspace to edit .vorlixignore.</source>
        <translation>برای ویرایش ‎.vorlixignore‎ یک فضای کاری باز کنید.</translation>
    </message>
    <message>
        <source>Could not read VS Code settings at %1</source>
        <translation>خواندن تنظیمات VS Code در ⁦%1⁩ ممکن نشد</translation>
    </message>
    <message>
        <source>Imported theme preferences from VS Code.</source>
        <translation>ترجیحات پوسته از VS Code وارد شد.</translation>
    </message>
    <message>
        <source> ms</source>
        <translation> میلی‌ثانیه</translation>
    </message>
    <message>
        <source>one regex per line</source>
        <translation>هر عبارت منظم در یک خط</translation>
    </message>
    <message>
        <source>optional; one prefix per line</source>
        <translation>اختیاری؛ هر پیشوند در یک خط</translation>
    </message>
    <message>
        <source>SSE / HTTP</source>
        <translation>SSE / HTTP</translation>
    </message>
    <message>
        <source>cloud</source>
        <translation>ابری</translation>
    </message>
    <message>
        <source>No settings match</source>
        <translation>هیچ تنظیمی پیدا نشد</translation>
    </message>
    <message>
        <source>Classic Light</source>
        <translation>روشن کلاسیک</translation>
    </message>
    <message>
        <source>Classic Dark</source>
        <translation>تیرهٔ کلاسیک</translation>
    </message>
    <message>
        <source>Every request needs your connection token, kept in %1.</source>
        <translation>هر درخواست به توکن اتصال شما نیاز دارد که در %1 نگه داشته می‌شود.</translation>
    </message>
</context>
<context>
    <name>SettingsPrefsPanel</name>
    <message>
        <source>One entry per line</source>
        <translation>هر مدخل در یک خط</translation>
    </message>
    <message>
        <source> · synced to account</source>
        <translation> · همگام با حساب</translation>
    </message>
    <message>
        <source>(unknown: %1)</source>
        <translation>(ناشناخته: ⁦%1⁩)</translation>
    </message>
</context>
<context>
    <name>SignInPromptOverlay</name>
    <message>
        <source>Sign in</source>
        <translation>ورود</translation>
    </message>
    <message>
        <source>Create account</source>
        <translation>ساخت حساب</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>ردشدن</translation>
    </message>
    <message>
        <source>Welcome to Vorlix</source>
        <translation>به Vorlix خوش آمدید</translation>
    </message>
    <message>
        <source>Sign in or create an account to use cloud Agents. You can skip and keep coding on this computer.</source>
        <translation>برای استفاده از عامل‌های ابری وارد شوید یا حساب بسازید. می‌توانید رد شوید و روی همین رایانه به کدنویسی ادامه دهید.</translation>
    </message>
    <message>
        <source>Cloud Agents and models after you sign in</source>
        <translation>عامل‌ها و مدل‌های ابری پس از ورود</translation>
    </message>
    <message>
        <source>Your local files stay on this computer</source>
        <translation>پرونده‌های محلی شما روی همین رایانه می‌مانند</translation>
    </message>
    <message>
        <source>Skip now — you can sign in later anytime</source>
        <translation>فعلاً ردشدن — هر زمان بخواهید می‌توانید بعداً وارد شوید</translation>
    </message>
</context>
<context>
    <name>SourceControlWidget</name>
    <message>
        <source>Git unavailable</source>
        <translation>گیت در دسترس نیست</translation>
    </message>
    <message>
        <source>Source Control</source>
        <translation>کنترل نسخه</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>تازه‌سازی</translation>
    </message>
    <message>
        <source>Refreshing…</source>
        <translation>در حال تازه‌سازی…</translation>
    </message>
    <message>
        <source>More actions…</source>
        <translation>کارهای بیشتر…</translation>
    </message>
    <message>
        <source>Message (Ctrl+Enter to commit)</source>
        <translation>پیام (Ctrl+Enter برای ثبت)</translation>
    </message>
    <message>
        <source>Commit</source>
        <translation>ثبت</translation>
    </message>
    <message>
        <source>Commit options</source>
        <translation>گزینه‌های ثبت</translation>
    </message>
    <message>
        <source>Stage all unstaged files if needed, then commit (Ctrl+Enter)</source>
        <translation>در صورت نیاز همه پرونده‌ها را آماده کن، سپس ثبت کن (Ctrl+Enter)</translation>
    </message>
    <message>
        <source>Sync Changes</source>
        <translation>همگام‌سازی تغییرها</translation>
    </message>
    <message>
        <source>Select or create a branch</source>
        <translation>یک شاخه برگزینید یا بسازید</translation>
    </message>
    <message>
        <source>HEAD</source>
        <translation>HEAD</translation>
    </message>
    <message>
        <source>↓ %1 from %2   ·   ↑ %3 to %4</source>
        <translation>↓ ⁦%1⁩ از ⁦%2⁩   ·   ↑ ⁦%3⁩ به ⁦%4⁩</translation>
    </message>
    <message numerus="yes">
        <source>%n incoming</source>
        <translation>
            <numerusform>%Ln ورودی</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n outgoing</source>
        <translation>
            <numerusform>%Ln خروجی</numerusform>
        </translation>
    </message>
    <message>
        <source>↓%1</source>
        <translation>↓%L1</translation>
    </message>
    <message>
        <source>↑%1</source>
        <translation>↑%L1</translation>
    </message>
    <message>
        <source>Sync</source>
        <translation>همگام‌سازی</translation>
    </message>
    <message numerus="yes">
        <source>Pull %n commit(s) from %1</source>
        <translation>
            <numerusform>دریافت %Ln ثبت از ⁦%1⁩</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Push %n commit(s) to %1</source>
        <translation>
            <numerusform>فرستادن %Ln ثبت به ⁦%1⁩</numerusform>
        </translation>
    </message>
    <message>
        <source>Publish</source>
        <translation>انتشار</translation>
    </message>
    <message>
        <source>Publish Branch to %1</source>
        <translation>انتشار شاخه در ⁦%1⁩</translation>
    </message>
    <message>
        <source>This branch has no remote. Publish to send it to %1.</source>
        <translation>این شاخه مخزن راه دور ندارد. برای فرستادن آن به ⁦%1⁩ منتشرش کنید.</translation>
    </message>
    <message>
        <source>No workspace</source>
        <translation>فضای کاری نیست</translation>
    </message>
    <message>
        <source>Not a repository</source>
        <translation>مخزن نیست</translation>
    </message>
    <message>
        <source>Open a folder to use source control.</source>
        <translation>برای استفاده از کنترل نسخه یک پوشه باز کنید.</translation>
    </message>
    <message>
        <source>Open a folder on the remote host to use source control.</source>
        <translation>برای استفاده از کنترل نسخه یک پوشه روی میزبان راه دور باز کنید.</translation>
    </message>
    <message>
        <source>Git was not found on PATH. Install Git and restart Vorlix.</source>
        <translation>گیت در PATH پیدا نشد. گیت را نصب کنید و Vorlix را دوباره باز کنید.</translation>
    </message>
    <message>
        <source>This folder is not a Git repository.</source>
        <translation>این پوشه مخزن گیت نیست.</translation>
    </message>
    <message>
        <source>You have no pending changes.</source>
        <translation>تغییر در انتظاری ندارید.</translation>
    </message>
    <message>
        <source>Open Folder…</source>
        <translation>باز کردن پوشه…</translation>
    </message>
    <message>
        <source>Open Remote Folder…</source>
        <translation>باز کردن پوشه راه دور…</translation>
    </message>
    <message>
        <source>Initialize Repository</source>
        <translation>ساخت مخزن</translation>
    </message>
    <message>
        <source>Commit &amp; Push</source>
        <translation>ثبت و فرستادن</translation>
    </message>
    <message>
        <source>Commit All</source>
        <translation>ثبت همه</translation>
    </message>
    <message>
        <source>Fetch</source>
        <translation>واکشی</translation>
    </message>
    <message>
        <source>Pull</source>
        <translation>دریافت</translation>
    </message>
    <message>
        <source>Push</source>
        <translation>فرستادن</translation>
    </message>
    <message>
        <source>Publish Branch</source>
        <translation>انتشار شاخه</translation>
    </message>
    <message>
        <source>Stash All</source>
        <translation>کنار گذاشتن همه</translation>
    </message>
    <message>
        <source>Pop Latest Stash</source>
        <translation>برداشتن آخرین کنارگذاشته</translation>
    </message>
    <message>
        <source>Agent changes</source>
        <translation>تغییرهای عامل</translation>
    </message>
    <message>
        <source>Merge changes</source>
        <translation>تغییرهای ادغام</translation>
    </message>
    <message>
        <source>Staged changes</source>
        <translation>تغییرهای آماده</translation>
    </message>
    <message>
        <source>Changes</source>
        <translation>تغییرها</translation>
    </message>
    <message>
        <source>%1  %2</source>
        <translation>%1  %L2</translation>
    </message>
    <message>
        <source>Unstage all</source>
        <translation>لغو آماده‌سازی همه</translation>
    </message>
    <message>
        <source>Stage all</source>
        <translation>آماده‌سازی همه</translation>
    </message>
    <message numerus="yes">
        <source>+%n more staged file(s) not shown.</source>
        <translation>
            <numerusform>+%Ln پرونده آماده دیگر نشان داده نشده است.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>+%n more file(s) not shown — narrow the working tree or stage in batches.</source>
        <translation>
            <numerusform>+%Ln پرونده دیگر نشان داده نشده است — درخت کاری را کوچک‌تر کنید یا دسته‌دسته آماده کنید.</numerusform>
        </translation>
    </message>
    <message>
        <source>Stage</source>
        <translation>آماده‌سازی</translation>
    </message>
    <message>
        <source>Unstage</source>
        <translation>لغو آماده‌سازی</translation>
    </message>
    <message>
        <source>Discard changes</source>
        <translation>دور انداختن تغییرها</translation>
    </message>
    <message>
        <source>Open Diff</source>
        <translation>باز کردن تفاوت‌ها</translation>
    </message>
    <message>
        <source>Open File</source>
        <translation>باز کردن پرونده</translation>
    </message>
    <message>
        <source>Discard Changes…</source>
        <translation>دور انداختن تغییرها…</translation>
    </message>
    <message>
        <source>Add to .gitignore</source>
        <translation>افزودن به ‎.gitignore</translation>
    </message>
    <message>
        <source>Discard changes in %1? This cannot be undone.</source>
        <translation>تغییرهای ⁦%1⁩ دور انداخته شود؟ این کار برگشت‌پذیر نیست.</translation>
    </message>
    <message>
        <source>No textual differences.</source>
        <translation>تفاوت متنی نیست.</translation>
    </message>
    <message>
        <source>Unable to load diff.</source>
        <translation>بارگذاری تفاوت‌ها ممکن نشد.</translation>
    </message>
    <message>
        <source>Binary files differ.</source>
        <translation>پرونده‌های دودویی متفاوت‌اند.</translation>
    </message>
    <message>
        <source>Undo Last Commit</source>
        <translation>برگرداندن آخرین ثبت</translation>
    </message>
    <message>
        <source>Amend Last Commit</source>
        <translation>اصلاح آخرین ثبت</translation>
    </message>
    <message>
        <source>The last commit was already pushed. Undo it anyway? The commit will stay on the remote until you force-push.</source>
        <translation>آخرین ثبت پیش‌تر فرستاده شده است. با این حال برگردانده شود؟ ثبت تا فرستادن اجباری روی مخزن راه دور می‌ماند.</translation>
    </message>
    <message>
        <source>The last commit was already pushed. Amend it anyway?</source>
        <translation>آخرین ثبت پیش‌تر فرستاده شده است. با این حال اصلاح شود؟</translation>
    </message>
    <message>
        <source>Enter a commit message to amend.</source>
        <translation>برای اصلاح یک پیام ثبت وارد کنید.</translation>
    </message>
    <message>
        <source>Checkout</source>
        <translation>رفتن به شاخه</translation>
    </message>
    <message>
        <source>Your working tree has uncommitted changes. Checkout %1 anyway?</source>
        <translation>درخت کاری شما تغییرهای ثبت‌نشده دارد. با این حال به ⁦%1⁩ برویم؟</translation>
    </message>
    <message>
        <source>Local</source>
        <translation>محلی</translation>
    </message>
    <message>
        <source>Remote</source>
        <translation>راه دور</translation>
    </message>
    <message>
        <source>Create Branch…</source>
        <translation>ساخت شاخه…</translation>
    </message>
    <message>
        <source>Create Branch</source>
        <translation>ساخت شاخه</translation>
    </message>
    <message>
        <source>Branch name</source>
        <translation>نام شاخه</translation>
    </message>
    <message>
        <source>Create Worktree…</source>
        <translation>ساخت درخت کاری…</translation>
    </message>
    <message>
        <source>Create Worktree</source>
        <translation>ساخت درخت کاری</translation>
    </message>
    <message>
        <source>Worktree directory</source>
        <translation>پوشه درخت کاری</translation>
    </message>
    <message>
        <source>Incoming</source>
        <translation>ورودی</translation>
    </message>
    <message>
        <source>Outgoing</source>
        <translation>خروجی</translation>
    </message>
    <message>
        <source>History</source>
        <translation>تاریخچه</translation>
    </message>
    <message>
        <source>from %1</source>
        <translation>از ⁦%1⁩</translation>
    </message>
    <message>
        <source>to %1</source>
        <translation>به ⁦%1⁩</translation>
    </message>
    <message numerus="yes">
        <source>%n second(s)</source>
        <translation>
            <numerusform>%Ln ثانیه</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n minute(s)</source>
        <translation>
            <numerusform>%Ln دقیقه</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hour(s)</source>
        <translation>
            <numerusform>%Ln ساعت</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n day(s)</source>
        <translation>
            <numerusform>%Ln روز</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n week(s)</source>
        <translation>
            <numerusform>%Ln هفته</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n month(s)</source>
        <translation>
            <numerusform>%Ln ماه</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n year(s)</source>
        <translation>
            <numerusform>%Ln سال</numerusform>
        </translation>
    </message>
    <message>
        <source>%1, %2</source>
        <translation>⁨%1⁩ و ⁨%2⁩</translation>
    </message>
    <message>
        <source>%1 ago</source>
        <translation>⁨%1⁩ پیش</translation>
    </message>
    <message>
        <source>%1 · %2</source>
        <translation>%1 · %2</translation>
    </message>
    <message>
        <source>Copy Commit ID</source>
        <translation>رونوشت شناسه ثبت</translation>
    </message>
    <message>
        <source>Copy Message</source>
        <translation>رونوشت پیام</translation>
    </message>
    <message>
        <source>View Commit</source>
        <translation>دیدن ثبت</translation>
    </message>
    <message>
        <source>Commit %1</source>
        <translation>ثبت ⁦%1⁩</translation>
    </message>
    <message>
        <source>Unable to load commit.</source>
        <translation>بارگذاری ثبت ممکن نشد.</translation>
    </message>
    <message>
        <source>Open Pull Request</source>
        <translation>باز کردن درخواست ادغام</translation>
    </message>
    <message>
        <source>Pull Request</source>
        <translation>درخواست ادغام</translation>
    </message>
    <message>
        <source>This repository has no remote URL.</source>
        <translation>این مخزن نشانی راه دور ندارد.</translation>
    </message>
    <message>
        <source>Cannot build a pull request link for this remote.</source>
        <translation>برای این مخزن راه دور نمی‌توان پیوند درخواست ادغام ساخت.</translation>
    </message>
    <message>
        <source>Accept all</source>
        <translation>پذیرش همه</translation>
    </message>
    <message>
        <source>Reject all</source>
        <translation>رد همه</translation>
    </message>
    <message>
        <source>Accept (write to disk)</source>
        <translation>پذیرش (نوشتن روی دیسک)</translation>
    </message>
    <message>
        <source>Keep</source>
        <translation>نگه داشتن</translation>
    </message>
    <message>
        <source>Reject</source>
        <translation>رد</translation>
    </message>
    <message>
        <source>Revert</source>
        <translation>بازگرداندن</translation>
    </message>
    <message>
        <source>Accept</source>
        <translation>پذیرش</translation>
    </message>
    <message>
        <source>Discard every pending agent change?</source>
        <translation>همه تغییرهای در انتظار عامل دور انداخته شوند؟</translation>
    </message>
    <message>
        <source>This change is no longer pending.</source>
        <translation>این تغییر دیگر در انتظار نیست.</translation>
    </message>
    <message>
        <source>Git needs your name and email to commit: run git config user.name &quot;Your Name&quot; and git config user.email you@example.com, then commit again.</source>
        <translation>گیت برای ثبت به نام و ایمیل شما نیاز دارد: git config user.name &quot;Your Name&quot; و git config user.email you@example.com را اجرا کنید، سپس دوباره ثبت کنید.</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>جزئیات</translation>
    </message>
    <message>
        <source>Git was not found on %1. Install Git on that machine, then reopen the folder.</source>
        <translation>گیت روی ⁦%1⁩ پیدا نشد. گیت را روی آن دستگاه نصب کنید، سپس پوشه را دوباره باز کنید.</translation>
    </message>
    <message>
        <source>Detached at %1</source>
        <translation>جداشده روی %1</translation>
    </message>
    <message>
        <source>HEAD is detached at %1, on no branch. Create or check out a branch to publish commits.</source>
        <translation>HEAD روی %1 جدا شده و روی هیچ شاخه‌ای نیست. برای انتشار کامیت‌ها شاخه‌ای بسازید یا به شاخه‌ای بروید.</translation>
    </message>
    <message>
        <source>latest %1</source>
        <translation>%L1 تای آخر</translation>
    </message>
</context>
<context>
    <name>SshConfig</name>
    <message>
        <source>Unable to read SSH config: %1</source>
        <translation>خواندن پیکربندی SSH ممکن نشد: ⁦%1⁩</translation>
    </message>
</context>
<context>
    <name>SshFsMountService</name>
    <message>
        <source>Unable to start SSHFS.</source>
        <translation>آغاز SSHFS ممکن نشد.</translation>
    </message>
    <message>
        <source>Mount point and remote path are required.</source>
        <translation>نقطه اتصال و مسیر راه دور لازم‌اند.</translation>
    </message>
    <message>
        <source>The SSH host name is not valid.</source>
        <translation>نام میزبان SSH معتبر نیست.</translation>
    </message>
    <message>
        <source>The mount point is not valid.</source>
        <translation>نقطه اتصال معتبر نیست.</translation>
    </message>
    <message>
        <source>That mount point is already in use.</source>
        <translation>آن نقطه اتصال در حال استفاده است.</translation>
    </message>
</context>
<context>
    <name>SshHostInstall</name>
    <message>
        <source>Remote directory listing was empty.</source>
        <translation>فهرست پوشه راه دور خالی بود.</translation>
    </message>
    <message>
        <source>Unable to prepare the host program for upload.</source>
        <translation>آماده کردن برنامه میزبان برای بارگذاری ممکن نشد.</translation>
    </message>
    <message>
        <source>Unable to pack the host program for upload (tar: %1).</source>
        <translation>بسته‌بندی برنامه میزبان برای بارگذاری ممکن نشد (tar: ⁦%1⁩).</translation>
    </message>
    <message>
        <source>Could not create install directory: %1</source>
        <translation>ساخت پوشه نصب ممکن نشد: ⁦%1⁩</translation>
    </message>
    <message>
        <source>Copy failed: %1</source>
        <translation>رونوشت ناموفق بود: ⁦%1⁩</translation>
    </message>
    <message>
        <source>Runtime copy failed (%1): %2</source>
        <translation>رونوشت پرونده‌های اجرا ناموفق بود (⁦%1⁩): ⁦%2⁩</translation>
    </message>
    <message>
        <source>Could not create %1/: %2</source>
        <translation>ساخت ‎⁦%1⁩/‎ ممکن نشد: ⁦%2⁩</translation>
    </message>
    <message>
        <source>Plugin copy failed (%1/%2): %3</source>
        <translation>رونوشت افزونه ناموفق بود (⁦%1⁩/⁦%2⁩): ⁦%3⁩</translation>
    </message>
    <message>
        <source>Copied %1 runtime files beside the host binary.</source>
        <translation>⁦%1⁩ پرونده اجرا کنار برنامه میزبان رونوشت شد.</translation>
    </message>
    <message>
        <source>Warning: no Qt/MinGW DLLs found next to %1; remote host may fail to start without them on PATH.</source>
        <translation>هشدار: هیچ DLL از ⁦Qt/MinGW⁩ کنار ⁦%1⁩ پیدا نشد؛ شاید میزبان راه دور بدون آن‌ها در PATH آغاز نشود.</translation>
    </message>
    <message>
        <source>Host binary installed.</source>
        <translation>برنامه میزبان نصب شد.</translation>
    </message>
    <message>
        <source>Unable to read the host archive %1.</source>
        <translation>خواندن بایگانی میزبان ⁦%1⁩ ممکن نشد.</translation>
    </message>
    <message>
        <source>Installing into ~/.vorlix-server/bin/%1/</source>
        <translation>در حال نصب در ‎⁦~/.vorlix-server/bin/⁩⁦%1⁩/‎</translation>
    </message>
    <message>
        <source>The uploaded host binary did not match this laptop&apos;s copy.</source>
        <translation>برنامه میزبان بارگذاری‌شده با نسخه این رایانه یکی نبود.</translation>
    </message>
    <message>
        <source>Install failed: %1</source>
        <translation>نصب ناموفق بود: ⁦%1⁩</translation>
    </message>
    <message>
        <source>The uploaded host archive could not be unpacked on the remote machine.</source>
        <translation>بایگانی میزبان بارگذاری‌شده روی دستگاه راه دور باز نشد.</translation>
    </message>
    <message>
        <source>Vorlix host aborted because this server has no graphical display.</source>
        <translation>میزبان Vorlix متوقف شد، چون این کارساز نمایشگر گرافیکی ندارد.</translation>
    </message>
    <message>
        <source>Vorlix host did not publish a listening port in time.</source>
        <translation>میزبان Vorlix به‌موقع درگاه شنود خود را اعلام نکرد.</translation>
    </message>
    <message>
        <source>Vorlix host process aborted while starting.</source>
        <translation>فرایند میزبان Vorlix هنگام آغاز متوقف شد.</translation>
    </message>
    <message>
        <source>Vorlix host failed to start.</source>
        <translation>آغاز میزبان Vorlix ناموفق بود.</translation>
    </message>
    <message>
        <source>Host failed to start: %1</source>
        <translation>آغاز میزبان ناموفق بود: ⁦%1⁩</translation>
    </message>
    <message>
        <source>Windows arm64 OpenSSH hosts are detected but not supported yet. Use Windows x64 or Linux.</source>
        <translation>میزبان‌های OpenSSH روی Windows arm64 شناخته می‌شوند اما هنوز پشتیبانی نمی‌شوند. از Windows x64 یا لینوکس استفاده کنید.</translation>
    </message>
    <message>
        <source>Vorlix host installs on Linux x64, Linux arm64, or Windows x64 OpenSSH Server.</source>
        <translation>میزبان Vorlix روی Linux x64، Linux arm64 یا Windows x64 با OpenSSH Server نصب می‌شود.</translation>
    </message>
    <message>
        <source>Remote platform: %1</source>
        <translation>سکوی راه دور: ⁦%1⁩</translation>
    </message>
    <message>
        <source>Looking for a Vorlix host runtime already on this machine</source>
        <translation>در جستجوی میزبان Vorlix که از قبل روی این دستگاه است</translation>
    </message>
    <message>
        <source>Could not inspect the remote host: %1</source>
        <translation>بررسی میزبان راه دور ممکن نشد: ⁦%1⁩</translation>
    </message>
    <message>
        <source>Host rejected the previous token. Restarting Vorlix host</source>
        <translation>میزبان توکن قبلی را نپذیرفت. آغاز دوباره میزبان Vorlix</translation>
    </message>
    <message>
        <source>Checking whether Vorlix host is already running</source>
        <translation>بررسی این‌که میزبان Vorlix از قبل در حال اجراست</translation>
    </message>
    <message>
        <source>Reusing the Vorlix host already listening on 127.0.0.1:%1</source>
        <translation>استفاده دوباره از میزبان Vorlix که روی 127.0.0.1:⁦%1⁩ شنود می‌کند</translation>
    </message>
    <message>
        <source>Remote host version %1 does not match client %2. Installing the client version alongside and replacing the leftover process.</source>
        <translation>نسخه میزبان راه دور (⁦%1⁩) با نسخه این برنامه (⁦%2⁩) یکی نیست. نسخه این برنامه کنار آن نصب و فرایند قدیمی جایگزین می‌شود.</translation>
    </message>
    <message>
        <source>Reusing installed host runtime. Skipping copy and install.</source>
        <translation>استفاده دوباره از میزبان نصب‌شده. رونوشت و نصب انجام نمی‌شود.</translation>
    </message>
    <message>
        <source>Copying Vorlix host runtime to the remote machine</source>
        <translation>رونوشت میزبان Vorlix روی دستگاه راه دور</translation>
    </message>
    <message>
        <source>Using Vorlix from PATH. Skipping versioned copy.</source>
        <translation>استفاده از Vorlix موجود در PATH. رونوشت نسخه‌دار انجام نمی‌شود.</translation>
    </message>
    <message>
        <source>Host binary for %1 was not found on this laptop. Place %2 next to the app in host/%3/, or set the matching VORLIX_HOST_*_BINARY env var.</source>
        <translation>برنامه میزبان برای ⁦%1⁩ روی این رایانه پیدا نشد. ⁦%2⁩ را کنار برنامه در ‎host/⁦%3⁩/‎ بگذارید، یا متغیر محیطی VORLIX_HOST_*_BINARY متناظر را تنظیم کنید.</translation>
    </message>
    <message>
        <source>Starting existing Vorlix host (or reusing it if already running)</source>
        <translation>آغاز میزبان Vorlix موجود (یا استفاده دوباره از آن اگر در حال اجراست)</translation>
    </message>
    <message>
        <source>Starting Vorlix host on 127.0.0.1 (token required)</source>
        <translation>آغاز میزبان Vorlix روی 127.0.0.1 (با توکن)</translation>
    </message>
    <message>
        <source>Vorlix host started but did not print a valid bootstrap banner.</source>
        <translation>میزبان Vorlix آغاز شد اما پیام آغاز معتبری چاپ نکرد.</translation>
    </message>
    <message>
        <source>Host Local API is listening on 127.0.0.1:%1</source>
        <translation>‏API محلی میزبان روی 127.0.0.1:⁦%1⁩ شنود می‌کند</translation>
    </message>
    <message>
        <source>Removed leftover Vorlix host versions (kept %1).</source>
        <translation>نسخه‌های قدیمی میزبان Vorlix پاک شدند (⁦%1⁩ نگه داشته شد).</translation>
    </message>
    <message>
        <source>SSH host is empty.</source>
        <translation>میزبان SSH خالی است.</translation>
    </message>
    <message>
        <source>Stopping Vorlix host on the remote machine</source>
        <translation>توقف میزبان Vorlix روی دستگاه راه دور</translation>
    </message>
    <message>
        <source>Removed leftover Vorlix host versions.</source>
        <translation>نسخه‌های قدیمی میزبان Vorlix پاک شدند.</translation>
    </message>
    <message>
        <source>Remote Vorlix host was stopped.</source>
        <translation>میزبان Vorlix راه دور متوقف شد.</translation>
    </message>
    <message>
        <source>Unable to stop the remote Vorlix host.</source>
        <translation>توقف میزبان Vorlix راه دور ممکن نشد.</translation>
    </message>
    <message>
        <source>Kill Remote Host failed: %1</source>
        <translation>توقف میزبان راه دور ناموفق بود: ⁦%1⁩</translation>
    </message>
    <message>
        <source>The installed Vorlix host runtime is incomplete or damaged; it is installed again.</source>
        <translation>محیط اجرای نصب‌شدهٔ میزبان Vorlix ناقص یا آسیب‌دیده است؛ دوباره نصب می‌شود.</translation>
    </message>
    <message>
        <source>Left running, as they serve other desktops: Vorlix hosts of %1.</source>
        <translation>میزبان‌های Vorlix نسخهٔ %1 در حال اجرا ماندند، چون به میزکارهای دیگر خدمت می‌دهند.</translation>
    </message>
    <message>
        <source>Vorlix host did not publish a listening port in time: %1</source>
        <translation>میزبان Vorlix به‌موقع درگاه شنود خود را اعلام نکرد: %1</translation>
    </message>
    <message>
        <source>Vorlix host process aborted while starting: %1</source>
        <translation>فرایند میزبان Vorlix هنگام آغاز متوقف شد: %1</translation>
    </message>
</context>
<context>
    <name>SshHostKeys</name>
    <message>
        <source>Unable to create the folder of %1</source>
        <translation>ساخت پوشه ⁦%1⁩ ممکن نشد</translation>
    </message>
    <message>
        <source>Unable to write %1</source>
        <translation>نوشتن ⁦%1⁩ ممکن نشد</translation>
    </message>
    <message>
        <source>OpenSSH client (ssh, ssh-keygen) was not found.</source>
        <translation>کارخواه OpenSSH ‏(ssh، ssh-keygen) پیدا نشد.</translation>
    </message>
</context>
<context>
    <name>SshHostPlatform</name>
    <message>
        <source>Linux x64</source>
        <translation>Linux x64</translation>
    </message>
    <message>
        <source>Linux arm64</source>
        <translation>Linux arm64</translation>
    </message>
    <message>
        <source>Windows x64 (OpenSSH Server)</source>
        <translation>Windows x64 (OpenSSH Server)</translation>
    </message>
    <message>
        <source>Windows arm64 (OpenSSH Server)</source>
        <translation>Windows arm64 (OpenSSH Server)</translation>
    </message>
</context>
<context>
    <name>SshPortForwardService</name>
    <message>
        <source>Remote port is required.</source>
        <translation>درگاه راه دور لازم است.</translation>
    </message>
    <message>
        <source>That remote port cannot be forwarded.</source>
        <translation>آن درگاه راه دور را نمی‌توان هدایت کرد.</translation>
    </message>
    <message>
        <source>Unable to forward the remote port.</source>
        <translation>هدایت درگاه راه دور ممکن نشد.</translation>
    </message>
    <message>
        <source>SSH port forward failed: %1</source>
        <translation>هدایت درگاه SSH ناموفق بود: ⁦%1⁩</translation>
    </message>
    <message>
        <source>SSH remote forward 127.0.0.1:%1 (host) -&gt; 127.0.0.1:%2 (laptop)</source>
        <translation>هدایت راه دور SSH ‏127.0.0.1:⁦%1⁩ (میزبان) به 127.0.0.1:⁦%2⁩ (این رایانه)</translation>
    </message>
    <message>
        <source>SSH SOCKS proxy on 127.0.0.1:%1</source>
        <translation>پیشکار SOCKS روی SSH در 127.0.0.1:⁦%1⁩</translation>
    </message>
    <message>
        <source>SSH port forward 127.0.0.1:%1 -&gt; 127.0.0.1:%2</source>
        <translation>هدایت درگاه SSH ‏127.0.0.1:⁦%1⁩ به 127.0.0.1:⁦%2⁩</translation>
    </message>
    <message>
        <source>SSH port forward dropped: remote %1</source>
        <translation>هدایت درگاه SSH قطع شد: درگاه راه دور ⁦%1⁩</translation>
    </message>
    <message>
        <source>Unable to list remote listen ports.</source>
        <translation>فهرست کردن درگاه‌های شنود راه دور ممکن نشد.</translation>
    </message>
</context>
<context>
    <name>SshRemoteFolderService</name>
    <message>
        <source>Remote folder services are not available</source>
        <translation>خدمات پوشه راه دور در دسترس نیست</translation>
    </message>
    <message>
        <source>Remote folder path is required</source>
        <translation>مسیر پوشه راه دور لازم است</translation>
    </message>
    <message>
        <source>Host Local API --remote-port is required</source>
        <translation>‏‎--remote-port‎ برای API محلی میزبان لازم است</translation>
    </message>
    <message>
        <source>SSH host is empty.</source>
        <translation>میزبان SSH خالی است.</translation>
    </message>
    <message>
        <source>Unable to build SSH workspace URI</source>
        <translation>ساخت نشانی فضای کاری SSH ممکن نشد</translation>
    </message>
    <message>
        <source>The host did not answer in time.</source>
        <translation>میزبان به‌موقع پاسخ نداد.</translation>
    </message>
    <message>
        <source>Host could not open the remote folder</source>
        <translation>میزبان نتوانست پوشه راه دور را باز کند</translation>
    </message>
    <message>
        <source>Remote folder open failed: %1</source>
        <translation>باز کردن پوشه راه دور ناموفق بود: ⁦%1⁩</translation>
    </message>
    <message>
        <source>Remote SSH folder opened: %1</source>
        <translation>پوشه SSH راه دور باز شد: ⁦%1⁩</translation>
    </message>
    <message>
        <source>SSH workspace URI is required</source>
        <translation>نشانی فضای کاری SSH لازم است</translation>
    </message>
    <message>
        <source>Remote SSH folder closed</source>
        <translation>پوشه SSH راه دور بسته شد</translation>
    </message>
    <message>
        <source>Remote folder could not be opened again: %1</source>
        <translation>پوشه راه دور دوباره باز نشد: ⁦%1⁩</translation>
    </message>
</context>
<context>
    <name>SshSession</name>
    <message>
        <source>Remote host identification has changed. The host key was not overwritten.</source>
        <translation>شناسه میزبان راه دور تغییر کرده است. کلید میزبان بازنویسی نشد.</translation>
    </message>
    <message>
        <source>SSH authentication failed.</source>
        <translation>احراز هویت SSH ناموفق بود.</translation>
    </message>
    <message>
        <source>Could not resolve SSH host.</source>
        <translation>نام میزبان SSH پیدا نشد.</translation>
    </message>
    <message>
        <source>Could not connect to SSH host.</source>
        <translation>اتصال به میزبان SSH ممکن نشد.</translation>
    </message>
    <message>
        <source>SSH command failed.</source>
        <translation>فرمان SSH ناموفق بود.</translation>
    </message>
    <message>
        <source>Unable to start OpenSSH scp.</source>
        <translation>آغاز scp از OpenSSH ممکن نشد.</translation>
    </message>
    <message>
        <source>Unable to start OpenSSH client.</source>
        <translation>آغاز کارخواه OpenSSH ممکن نشد.</translation>
    </message>
    <message>
        <source>SSH call cancelled.</source>
        <translation>فراخوانی SSH لغو شد.</translation>
    </message>
    <message>
        <source>SSH timed out.</source>
        <translation>زمان SSH به پایان رسید.</translation>
    </message>
    <message>
        <source>OpenSSH client (ssh) was not found.</source>
        <translation>کارخواه OpenSSH ‏(ssh) پیدا نشد.</translation>
    </message>
    <message>
        <source>SSH host is empty.</source>
        <translation>میزبان SSH خالی است.</translation>
    </message>
    <message>
        <source>OpenSSH client (scp) was not found.</source>
        <translation>کارخواه OpenSSH ‏(scp) پیدا نشد.</translation>
    </message>
</context>
<context>
    <name>SshSessionService</name>
    <message>
        <source>An SSH operation did not stop in time</source>
        <translation>یک کار SSH به‌موقع متوقف نشد</translation>
    </message>
    <message>
        <source>OpenSSH client (ssh) was not found.</source>
        <translation>کارخواه OpenSSH ‏(ssh) پیدا نشد.</translation>
    </message>
    <message>
        <source>SSH connected: %1 (%2)</source>
        <translation>‏SSH وصل شد: ⁦%1⁩ (⁦%2⁩)</translation>
    </message>
    <message>
        <source>SSH connect failed: %1</source>
        <translation>اتصال SSH ناموفق بود: ⁦%1⁩</translation>
    </message>
    <message>
        <source>SSH disconnected</source>
        <translation>‏SSH قطع شد</translation>
    </message>
    <message>
        <source>Restarting Vorlix host with a new connection token</source>
        <translation>آغاز دوباره میزبان Vorlix با توکن اتصال تازه</translation>
    </message>
    <message>
        <source>Preparing Vorlix host on %1</source>
        <translation>آماده کردن میزبان Vorlix روی ⁦%1⁩</translation>
    </message>
    <message>
        <source>Kill Remote Host: stopping Vorlix host on %1</source>
        <translation>توقف میزبان راه دور: متوقف کردن میزبان Vorlix روی ⁦%1⁩</translation>
    </message>
    <message>
        <source>Remote Vorlix host was killed</source>
        <translation>میزبان Vorlix راه دور متوقف شد</translation>
    </message>
</context>
<context>
    <name>SshTunnel</name>
    <message>
        <source>SSH tunnel target or remote port is missing.</source>
        <translation>مقصد تونل SSH یا درگاه راه دور داده نشده است.</translation>
    </message>
    <message>
        <source>OpenSSH client (ssh) was not found.</source>
        <translation>کارخواه OpenSSH ‏(ssh) پیدا نشد.</translation>
    </message>
    <message>
        <source>Unable to allocate a loopback port for the SSH tunnel.</source>
        <translation>گرفتن یک درگاه محلی برای تونل SSH ممکن نشد.</translation>
    </message>
    <message>
        <source>Unable to start OpenSSH client.</source>
        <translation>آغاز کارخواه OpenSSH ممکن نشد.</translation>
    </message>
    <message>
        <source>SSH tunnel timed out.</source>
        <translation>زمان تونل SSH به پایان رسید.</translation>
    </message>
    <message>
        <source>Another program took the tunnel&apos;s local port.</source>
        <translation>برنامه دیگری درگاه محلی تونل را گرفت.</translation>
    </message>
    <message>
        <source>SSH tunnel failed to open.</source>
        <translation>باز کردن تونل SSH ناموفق بود.</translation>
    </message>
    <message>
        <source>Remote host identification has changed. The host key was not overwritten.</source>
        <translation>شناسه میزبان راه دور تغییر کرده است. کلید میزبان بازنویسی نشد.</translation>
    </message>
</context>
<context>
    <name>RemoteFileBackend</name>
    <message>
        <source>The connection to %1 is down: nothing was changed there and your text is kept here. Save again once it is back.</source>
        <translation>اتصال به ⁦%1⁩ قطع است: آن‌جا چیزی تغییر نکرد و متن شما همین‌جا نگه داشته می‌شود. وقتی اتصال برگشت، دوباره ذخیره کنید.</translation>
    </message>
</context>
<context>
    <name>SshTunnelService</name>
    <message>
        <source>SSH tunnel could not be re-established.</source>
        <translation>تونل SSH دوباره برقرار نشد.</translation>
    </message>
    <message>
        <source>SSH tunnel was closed before it opened.</source>
        <translation>تونل SSH پیش از باز شدن بسته شد.</translation>
    </message>
    <message>
        <source>The host did not answer the status check in time.</source>
        <translation>میزبان به بررسی وضعیت به‌موقع پاسخ نداد.</translation>
    </message>
    <message>
        <source>SSH tunnel listening on 127.0.0.1:%1 (token required)</source>
        <translation>تونل SSH روی 127.0.0.1:⁦%1⁩ شنود می‌کند (با توکن)</translation>
    </message>
    <message>
        <source>SSH tunnel is already opening.</source>
        <translation>تونل SSH در حال باز شدن است.</translation>
    </message>
    <message>
        <source>SSH tunnel failed: %1</source>
        <translation>تونل SSH ناموفق بود: ⁦%1⁩</translation>
    </message>
    <message>
        <source>SSH tunnel handshake failed: %1</source>
        <translation>دست‌دهی تونل SSH ناموفق بود: ⁦%1⁩</translation>
    </message>
    <message>
        <source>SSH tunnel dropped; reconnecting</source>
        <translation>تونل SSH قطع شد؛ اتصال دوباره</translation>
    </message>
    <message>
        <source>The host behind the SSH tunnel stopped answering.</source>
        <translation>میزبان پشت تونل SSH دیگر پاسخ نمی‌دهد.</translation>
    </message>
</context>
<context>
    <name>SubagentStatus</name>
    <message>
        <source>Resuming subagent</source>
        <translation>ادامه زیرعامل</translation>
    </message>
    <message>
        <source>New subagent</source>
        <translation>زیرعامل جدید</translation>
    </message>
    <message>
        <source>Starting up</source>
        <translation>در حال آغاز</translation>
    </message>
    <message>
        <source>Reviewing attached video</source>
        <translation>بازبینی ویدیوی پیوست</translation>
    </message>
    <message>
        <source>Planning next moves</source>
        <translation>برنامه‌ریزی گام‌های بعدی</translation>
    </message>
    <message>
        <source>Completed</source>
        <translation>انجام شد</translation>
    </message>
    <message>
        <source>Stopped with error</source>
        <translation>با خطا متوقف شد</translation>
    </message>
    <message>
        <source>Couldn&apos;t start</source>
        <translation>آغاز نشد</translation>
    </message>
</context>
<context>
    <name>TerminalListWidget</name>
    <message>
        <source>“%1” is still running. Kill the process and discard this session?</source>
        <translation>«⁦%1⁩» هنوز در حال اجراست. فرایند متوقف و این نشست دور انداخته شود؟</translation>
    </message>
    <message>
        <source>Kill terminal</source>
        <translation>متوقف کردن پایانه</translation>
    </message>
    <message>
        <source>Rename terminal</source>
        <translation>تغییر نام پایانه</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>نام</translation>
    </message>
    <message>
        <source>Focus tab</source>
        <translation>تمرکز روی زبانه</translation>
    </message>
    <message>
        <source>Show tab</source>
        <translation>نمایش زبانه</translation>
    </message>
    <message>
        <source>Hide tab</source>
        <translation>پنهان کردن زبانه</translation>
    </message>
    <message>
        <source>Rename…</source>
        <translation>تغییر نام…</translation>
    </message>
    <message>
        <source>Unpin</source>
        <translation>برداشتن سنجاق</translation>
    </message>
    <message>
        <source>Pin to top</source>
        <translation>سنجاق به بالا</translation>
    </message>
    <message>
        <source>Duplicate</source>
        <translation>تکثیر</translation>
    </message>
    <message>
        <source>Copy output</source>
        <translation>رونوشت خروجی</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>آغاز دوباره</translation>
    </message>
    <message>
        <source>Terminal</source>
        <translation>پایانه</translation>
    </message>
    <message>
        <source>New Terminal</source>
        <translation>پایانه جدید</translation>
    </message>
    <message>
        <source>Filter terminals</source>
        <translation>پالایش پایانه‌ها</translation>
    </message>
    <message>
        <source>Run commands in an integrated terminal. Closing a tab hides it — the process keeps running. Kill a session from this list.</source>
        <translation>فرمان‌ها را در پایانه درونی اجرا کنید. بستن زبانه آن را پنهان می‌کند — فرایند به کار ادامه می‌دهد. نشست را از همین فهرست متوقف کنید.</translation>
    </message>
    <message>
        <source>Clear exited</source>
        <translation>پاک کردن پایان‌یافته‌ها</translation>
    </message>
    <message>
        <source>Remove terminals that have already exited</source>
        <translation>برداشتن پایانه‌هایی که پایان یافته‌اند</translation>
    </message>
    <message>
        <source>Pinned</source>
        <translation>سنجاق‌شده</translation>
    </message>
    <message>
        <source>Exited</source>
        <translation>پایان‌یافته</translation>
    </message>
    <message>
        <source>Hidden</source>
        <translation>پنهان</translation>
    </message>
    <message>
        <source>New</source>
        <translation>جدید</translation>
    </message>
    <message numerus="yes">
        <source>%n running</source>
        <translation>
            <numerusform>%Ln در حال اجرا</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hidden</source>
        <translation>
            <numerusform>%Ln پنهان</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n exited</source>
        <translation>
            <numerusform>%Ln پایان‌یافته</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TerminalPage</name>
    <message>
        <source>Terminal closed</source>
        <translation>پایانه بسته شد</translation>
    </message>
    <message>
        <source>This terminal was closed.</source>
        <translation>این پایانه بسته شد.</translation>
    </message>
    <message>
        <source>starting</source>
        <translation>در حال آغاز</translation>
    </message>
    <message>
        <source>running</source>
        <translation>در حال اجرا</translation>
    </message>
    <message>
        <source>exited</source>
        <translation>پایان‌یافته</translation>
    </message>
    <message>
        <source>%1  ·  %2  ·  %3</source>
        <translation>%1  ·  %2  ·  %3</translation>
    </message>
    <message>
        <source>Exited · %1</source>
        <translation>پایان‌یافته · ⁦%1⁩</translation>
    </message>
    <message>
        <source>Exited with code %1</source>
        <translation>با کد ⁦%1⁩ پایان یافت</translation>
    </message>
    <message>
        <source>The shell has exited.</source>
        <translation>پوسته پایان یافت.</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>آغاز دوباره</translation>
    </message>
</context>
<context>
    <name>TerminalPreviewPopup</name>
    <message>
        <source>starting</source>
        <translation>در حال آغاز</translation>
    </message>
    <message>
        <source>live</source>
        <translation>زنده</translation>
    </message>
    <message>
        <source>exited</source>
        <translation>پایان‌یافته</translation>
    </message>
    <message>
        <source>Terminal</source>
        <translation>پایانه</translation>
    </message>
    <message>
        <source>No preview</source>
        <translation>پیش‌نمایشی نیست</translation>
    </message>
</context>
<context>
    <name>TerminalSession</name>
    <message>
        <source>Terminal is not running.</source>
        <translation>پایانه در حال اجرا نیست.</translation>
    </message>
</context>
<context>
    <name>TerminalSessionService</name>
    <message>
        <source>Terminal not found.</source>
        <translation>پایانه پیدا نشد.</translation>
    </message>
    <message>
        <source>Open a folder to start a terminal.</source>
        <translation>برای آغاز پایانه یک پوشه باز کنید.</translation>
    </message>
    <message>
        <source>Workspace does not provide an interactive terminal.</source>
        <translation>این فضای کاری پایانه تعاملی ندارد.</translation>
    </message>
    <message>
        <source>Remote terminal requires an open SSH tunnel.</source>
        <translation>پایانه راه دور به یک تونل SSH باز نیاز دارد.</translation>
    </message>
</context>
<context>
    <name>TerminalView</name>
    <message>
        <source>Copy</source>
        <translation>رونوشت</translation>
    </message>
    <message>
        <source>Paste</source>
        <translation>چسباندن</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>انتخاب همه</translation>
    </message>
</context>
<context>
    <name>TopBar</name>
    <message>
        <source>&amp;File</source>
        <translation>&amp;پرونده</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;ویرایش</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;نما</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;راهنما</translation>
    </message>
    <message>
        <source>&amp;New Window</source>
        <translation>&amp;پنجرهٔ تازه</translation>
    </message>
    <message>
        <source>Open &amp;Folder...</source>
        <translation>باز&amp;کردن پوشه...</translation>
    </message>
    <message>
        <source>Open Folder in New &amp;Window...</source>
        <translation>بازکردن پوشه در &amp;پنجرهٔ تازه...</translation>
    </message>
    <message>
        <source>Connect to &amp;Host...</source>
        <translation>اتصال به &amp;میزبان...</translation>
    </message>
    <message>
        <source>Connect to Host in New Windo&amp;w...</source>
        <translation>اتصال به میزبان در پنجرهٔ &amp;تازه...</translation>
    </message>
    <message>
        <source>Open &amp;Remote Folder...</source>
        <translation>بازکردن پوشهٔ &amp;دوردست...</translation>
    </message>
    <message>
        <source>Recent &amp;Workspaces</source>
        <translation>&amp;فضاهای کاری اخیر</translation>
    </message>
    <message>
        <source>&amp;Settings...</source>
        <translation>&amp;تنظیمات...</translation>
    </message>
    <message>
        <source>New &amp;Agent</source>
        <translation>&amp;عامل تازه</translation>
    </message>
    <message>
        <source>Command &amp;Palette...</source>
        <translation>&amp;پالت فرمان‌ها...</translation>
    </message>
    <message>
        <source>&amp;Close Editor</source>
        <translation>&amp;بستن ویرایشگر</translation>
    </message>
    <message>
        <source>Close &amp;All Editors</source>
        <translation>بستن &amp;همهٔ ویرایشگرها</translation>
    </message>
    <message>
        <source>&amp;Reopen Closed Editor</source>
        <translation>بازکردن &amp;دوبارهٔ ویرایشگر بسته‌شده</translation>
    </message>
    <message>
        <source>Sign &amp;In...</source>
        <translation>&amp;ورود...</translation>
    </message>
    <message>
        <source>Create &amp;Account...</source>
        <translation>ساخت &amp;حساب...</translation>
    </message>
    <message>
        <source>Sign &amp;Out</source>
        <translation>&amp;خروج از حساب</translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>خ&amp;روج</translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation>&amp;ذخیره</translation>
    </message>
    <message>
        <source>Cu&amp;t</source>
        <translation>&amp;برش</translation>
    </message>
    <message>
        <source>&amp;Copy</source>
        <translation>&amp;رونوشت</translation>
    </message>
    <message>
        <source>&amp;Paste</source>
        <translation>&amp;چسباندن</translation>
    </message>
    <message>
        <source>Select &amp;All</source>
        <translation>انتخاب &amp;همه</translation>
    </message>
    <message>
        <source>&amp;Appearance</source>
        <translation>&amp;ظاهر</translation>
    </message>
    <message>
        <source>&amp;Theme</source>
        <translation>&amp;پوسته</translation>
    </message>
    <message>
        <source>&amp;About Vorlix</source>
        <translation>&amp;دربارهٔ Vorlix</translation>
    </message>
    <message>
        <source>Check for &amp;Updates...</source>
        <translation>بررسی &amp;به‌روزرسانی...</translation>
    </message>
    <message>
        <source>&amp;Primary Side Bar</source>
        <translation>نوار کناری &amp;اصلی</translation>
    </message>
    <message>
        <source>&amp;Auxiliary Panel</source>
        <translation>پنل &amp;کمکی</translation>
    </message>
    <message>
        <source>&amp;Output Panel</source>
        <translation>پنل &amp;خروجی</translation>
    </message>
    <message>
        <source>&amp;Status Bar</source>
        <translation>نوار &amp;وضعیت</translation>
    </message>
    <message>
        <source>&amp;System</source>
        <translation>&amp;سیستم</translation>
    </message>
    <message>
        <source>&amp;Light</source>
        <translation>&amp;روشن</translation>
    </message>
    <message>
        <source>&amp;Dark</source>
        <translation>&amp;تیره</translation>
    </message>
    <message>
        <source>Classic &amp;Light</source>
        <translation>روشن &amp;کلاسیک</translation>
    </message>
    <message>
        <source>Classic D&amp;ark</source>
        <translation>تیرهٔ ک&amp;لاسیک</translation>
    </message>
    <message>
        <source>SSH · %1</source>
        <translation>SSH · %1</translation>
    </message>
    <message>
        <source>No Recent Workspaces</source>
        <translation>فضای کاری اخیری نیست</translation>
    </message>
    <message>
        <source>Clear Recently Opened</source>
        <translation>پاک‌کردن موارد اخیر</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>بازگرداندن اندازه</translation>
    </message>
    <message>
        <source>Maximize</source>
        <translation>بزرگ‌کردن</translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation>کوچک‌کردن</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>بستن</translation>
    </message>
</context>
<context>
    <name>UnixPtySession</name>
    <message>
        <source>Unix PTY session already running.</source>
        <translation>نشست PTY یونیکس از قبل در حال اجراست.</translation>
    </message>
    <message>
        <source>No interactive shell found (SHELL, /bin/bash, /bin/sh).</source>
        <translation>هیچ پوسته تعاملی پیدا نشد (SHELL، ‎⁦/bin/bash⁩، ‎⁦/bin/sh⁩).</translation>
    </message>
    <message>
        <source>Working directory is not a directory.</source>
        <translation>پوشه کاری یک پوشه نیست.</translation>
    </message>
</context>
<context>
    <name>UpdateService</name>
    <message>
        <source>Checking for Updates...</source>
        <translation>در حال بررسی به‌روزرسانی...</translation>
    </message>
    <message>
        <source>Download Update (%1)</source>
        <translation>بارگیری به‌روزرسانی (⁦%1⁩)</translation>
    </message>
    <message>
        <source>Downloading Update...</source>
        <translation>در حال بارگیری به‌روزرسانی...</translation>
    </message>
    <message>
        <source>Restart to Update</source>
        <translation>راه‌اندازی دوباره برای به‌روزرسانی</translation>
    </message>
    <message>
        <source>Check for Updates...</source>
        <translation>بررسی به‌روزرسانی...</translation>
    </message>
    <message>
        <source>No published Linux .deb found on the release feed. Publish an amd64 .deb to %1</source>
        <translation>هیچ بستهٔ ‎.deb منتشرشده‌ای برای لینوکس در خوراک انتشار یافت نشد. یک ‎.deb برای amd64 در ⁦%1⁩ منتشر کنید</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>به‌روزرسانی</translation>
    </message>
    <message>
        <source>Update check failed: %1</source>
        <translation>بررسی به‌روزرسانی ناموفق بود: ⁦%1⁩</translation>
    </message>
    <message>
        <source>Could not parse release feed.</source>
        <translation>خوراک انتشار خوانده نشد.</translation>
    </message>
    <message>
        <source>Update %1 is available.</source>
        <translation>به‌روزرسانی ⁦%1⁩ در دسترس است.</translation>
    </message>
    <message>
        <source>Update available</source>
        <translation>به‌روزرسانی در دسترس است</translation>
    </message>
    <message>
        <source>Vorlix %1 is ready to download.</source>
        <translation>‏Vorlix ⁦%1⁩ آمادهٔ بارگیری است.</translation>
    </message>
    <message>
        <source>Vorlix is up to date (%1).</source>
        <translation>‏Vorlix به‌روز است (⁦%1⁩).</translation>
    </message>
    <message>
        <source>Vorlix</source>
        <translation>Vorlix</translation>
    </message>
    <message>
        <source>Release feed returned unexpected JSON.</source>
        <translation>خوراک انتشار JSON نامنتظره‌ای برگرداند.</translation>
    </message>
    <message>
        <source>No download URL for the update.</source>
        <translation>نشانی بارگیری برای به‌روزرسانی نیست.</translation>
    </message>
    <message>
        <source>Could not create update cache file.</source>
        <translation>پروندهٔ نهان به‌روزرسانی ساخته نشد.</translation>
    </message>
    <message>
        <source>Download failed: %1</source>
        <translation>بارگیری ناموفق بود: ⁦%1⁩</translation>
    </message>
    <message>
        <source>Downloaded update file is missing.</source>
        <translation>پروندهٔ به‌روزرسانی بارگیری‌شده پیدا نیست.</translation>
    </message>
    <message>
        <source>Could not verify the downloaded update.</source>
        <translation>درستی به‌روزرسانی بارگیری‌شده تأیید نشد.</translation>
    </message>
    <message>
        <source>Update file checksum mismatch.</source>
        <translation>چکیدهٔ پروندهٔ به‌روزرسانی نمی‌خواند.</translation>
    </message>
    <message>
        <source>Could not store the downloaded update.</source>
        <translation>به‌روزرسانی بارگیری‌شده ذخیره نشد.</translation>
    </message>
    <message>
        <source>Vorlix %1 downloaded. Restart to update.</source>
        <translation>‏Vorlix ⁦%1⁩ بارگیری شد. برای به‌روزرسانی دوباره راه‌اندازی کنید.</translation>
    </message>
    <message>
        <source>Could not start the updater.</source>
        <translation>به‌روزرسان آغاز نشد.</translation>
    </message>
    <message>
        <source>The update&apos;s download address is neither https nor on this machine.</source>
        <translation>نشانی بارگیری به‌روزرسانی نه https است و نه روی این رایانه.</translation>
    </message>
</context>
<context>
    <name>VorlixApp</name>
    <message>
        <source>Local API skipped in secondary window</source>
        <translation>‏API محلی در پنجره دوم راه‌اندازی نشد</translation>
    </message>
    <message>
        <source>Local API disabled</source>
        <translation>‏API محلی خاموش است</translation>
    </message>
    <message>
        <source>Failed to start Local API: %1</source>
        <translation>آغاز API محلی ناموفق بود: ⁦%1⁩</translation>
    </message>
</context>
<context>
    <name>WelcomePage</name>
    <message>
        <source>Recent</source>
        <translation>اخیر</translation>
    </message>
    <message>
        <source>Build with Vorlix</source>
        <translation>با Vorlix بسازید</translation>
    </message>
    <message>
        <source>Open a folder to start coding. Sign in to use cloud Agents through vorlix-server — local files never need a cloud key.</source>
        <translation>برای شروع کدنویسی پوشه‌ای باز کنید. برای استفاده از عامل‌های ابری از طریق vorlix-server وارد شوید — پرونده‌های محلی هرگز به کلید ابری نیاز ندارند.</translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation>ورود</translation>
    </message>
    <message>
        <source>Create account</source>
        <translation>ساخت حساب</translation>
    </message>
    <message>
        <source>You are connected over SSH. Open a remote folder to start coding.</source>
        <translation>از طریق SSH وصل هستید. برای شروع کدنویسی پوشه‌ای دوردست باز کنید.</translation>
    </message>
    <message>
        <source>Welcome back, %1</source>
        <translation>خوش برگشتید، ⁦%1⁩</translation>
    </message>
    <message>
        <source>Open a project folder to browse and edit files. Agents use cloud models via vorlix-server after sign-in.</source>
        <translation>برای مرور و ویرایش پرونده‌ها یک پوشهٔ پروژه باز کنید. عامل‌ها پس از ورود از مدل‌های ابری از طریق vorlix-server استفاده می‌کنند.</translation>
    </message>
    <message>
        <source>Open settings</source>
        <translation>بازکردن تنظیمات</translation>
    </message>
    <message>
        <source>Sign out</source>
        <translation>خروج از حساب</translation>
    </message>
    <message>
        <source>You are connected over SSH. Open a folder on the remote host to browse and edit files.</source>
        <translation>از طریق SSH وصل هستید. برای مرور و ویرایش پرونده‌ها پوشه‌ای روی میزبان دوردست باز کنید.</translation>
    </message>
    <message>
        <source>there</source>
        <translation>دوست من</translation>
    </message>
    <message>
        <source>Open remote folder</source>
        <translation>بازکردن پوشهٔ دوردست</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>بازکردن پوشه</translation>
    </message>
    <message>
        <source>New agent</source>
        <translation>عامل تازه</translation>
    </message>
    <message>
        <source>%1 is open. Pick a file in the Explorer, or start a new agent.</source>
        <translation>⁦%1⁩ باز است. پرونده‌ای را در کاوشگر برگزینید یا عاملی تازه آغاز کنید.</translation>
    </message>
    <message>
        <source>Sign in to use cloud Agents through vorlix-server — local files never need a cloud key.</source>
        <translation>برای استفاده از عامل‌های ابری از طریق vorlix-server وارد شوید — پرونده‌های محلی هرگز به کلید ابری نیاز ندارند.</translation>
    </message>
    <message>
        <source>Open another remote folder</source>
        <translation>بازکردن پوشهٔ دوردست دیگر</translation>
    </message>
    <message>
        <source>Open another folder</source>
        <translation>بازکردن پوشه‌ای دیگر</translation>
    </message>
    <message>
        <source>%1  —  SSH · %2</source>
        <translation>%1  —  SSH · %2</translation>
    </message>
</context>
</TS>

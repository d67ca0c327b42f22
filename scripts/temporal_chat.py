#!/usr/bin/env python3
"""Compares two quorvane builds over ordinary chat: messages that hold one sentence with a time among others without.

    scripts/temporal_chat.py OLD_BINARY NEW_BINARY [--bank 1|2] [--messages N] [--refs 2] [--seed S]
                             [--examples K] [--fails K] [--out FILE]
    scripts/temporal_chat.py --dump N [--bank 1|2] [--seed S]

    scripts/temporal_chat.py /work/baseline/quorvane build/release/bin/quorvane --examples 3 --fails 3

Each message is put together from a bank of clauses around ONE sentence that holds a time: a greeting or a
sign-off, past events with numbers, counts, prices, versions, scores, measures, numbered lists, addresses,
questions, laughter, emoji and emoticons, joined by punctuation, spaces, dots or line breaks; in English, in
Chinese (both scripts) and a few mixed. The other clauses hold no time word at all, so the right answer of a
message is, by construction, what the same build answers for its timed sentence alone at the same reference,
zone and locale hint. Every message and every timed sentence alone are resolved by each build over
`quorvane stdio` at --refs references drawn from every weekday, the hours 00:30 06:00 12:00 18:30 23:30 and
three zones; an answer is its date, clock time and kind. Each message is tagged with the kinds of clause it
holds, with en, zh or mixed for its languages, hant for the traditional script and linebreak.

--bank 2 draws from a second bank written apart from the first: headers ("Subject: ...", "Re: ...") and bullet
lines on lines of their own, festivals named in passing, titles of songs, films and shows (title-day for those
holding a day or month word: "Blue Monday", 《星期三》), told pasts, greetings and thanks, besides prices,
versions, measures, scores, numbered lists, laughter, emoji and emoticons; clauses are joined by ", ", ". ",
" | ", " · ", " - ", emoji and line breaks, and a message joined by " | ", " · ", " - " or an emoji is tagged
sep-bar, sep-dot, sep-dash or sep-emoji. A told past with a day of its own (told-past-day: "I saw him
yesterday") only joins a timed sentence that is a plan with a word of the future or a question, where the plan
is plainly the answer. The default bank 1 generates the same messages as before for the same seed.

The report gives, for each build, how many messages answer as their timed sentence alone, then per clause kind
the answers that fail that in each build, `worse` (the old build answered as alone, the new one does not) and
`better` (the other way round). --examples K lists up to K worse and K better answers per clause kind; --fails K
lists up to K answers per clause kind that fail in the new build, whatever the old one did. --dump N prints the
first N generated messages as JSON lines. The exit code is 0 whatever is found: the report is for a person.
"""

import argparse
import datetime
import json
import os
import random
import subprocess
import sys
import tempfile
import threading

ZONES = ["Asia/Shanghai", "America/New_York", "Europe/London"]
WEEKS = ["2026-06-15", "2026-03-02", "2026-10-19", "2026-12-28", "2027-03-08"]
HOURS = ["00:30", "06:00", "12:00", "18:30", "23:30"]

# Sentences holding one time: plans, reminders, meetings, meals and trips.
TIMED_EN = [
    "see you friday at 7", "dinner tomorrow at 8pm", "meeting monday 10am", "call me tonight at 9",
    "lunch on wednesday at 12:30", "the dentist is thursday at 4:15pm", "let's meet saturday 3pm",
    "remind me tomorrow at 9am", "flight leaves sunday at 6:45am", "party on saturday night",
    "movie tonight at 9:30", "gym tomorrow morning at 7", "standup is at 9:45 tomorrow", "in 2 hours",
    "in 30 minutes", "in 3 days", "next tuesday works", "next friday at 5", "this saturday?",
    "on march 3 at 3pm", "june 21 at 09:00", "dec 24 at 7pm", "on the 15th", "by friday EOD", "tomorrow 3pm",
    "the day after tomorrow at 10", "trip starts next monday", "we leave on the 5th at 8am", "brunch sunday at 11",
    "coffee at 4 tomorrow", "yoga on tuesday at 6:30pm", "the train is at 18:05 on friday",
    "pick me up at 5:30 tomorrow", "concert is on oct 12", "the exam is on monday morning",
    "appointment on wednesday at 2pm", "haircut saturday 10:30am", "soccer practice thursday 5pm",
    "deadline is next thursday", "check-in is tomorrow at 2pm", "book club on the 20th at 7pm",
    "my birthday party is on may 18", "interview on friday at 11am", "bbq on sunday afternoon",
    "game night friday at 8", "drinks tonight at 10", "pickup tomorrow at noon",
    "the call is at 4:30 this afternoon", "my parents arrive on thursday evening", "let's do lunch monday at 1",
    "vet appointment tomorrow at 3:15", "the bus leaves at 7:10 tomorrow", "reminder: pay rent on the 1st",
    "class starts at 8:00 on monday", "I'll be back in 20 minutes", "see you in 3 weeks", "wedding is on aug 9 at 4pm",
    "shift starts at 6am tomorrow", "practice wednesday 7:30pm", "tennis saturday at 9am", "meet at noon on friday",
    "hike sunday morning at 8", "the meeting moved to tuesday 2pm", "doctor next monday at 9:30",
    "lecture on feb 14 at 10am", "dinner at 7:30 tonight", "movie sunday at 8:15pm", "see you Friday at 6pm",
]
TIMED_ZH = [
    "明天下午3点见", "周五晚上7点吃饭", "下周一上午10点开会", "今晚8点看电影", "后天早上9点出发", "周六下午两点打球",
    "明天中午12点吃饭", "下周三交报告", "这周日去爬山", "3月5号下午3点", "6月18号晚上8点", "12月24号晚上7点聚餐",
    "两个小时后提醒我", "半小时后到", "三天后出发", "明早8点叫我", "周四下午4点半看牙", "下周五晚上聚餐",
    "今天下午5点下班", "明晚7点半见", "下个月1号交房租", "15号发工资", "周二上午9点面试", "明天早上7点跑步",
    "周日上午10点半喝早茶", "下午3点开会", "晚上9点打电话给我", "周三晚上8点上课", "大后天回来", "下周六中午吃饭",
    "明天下午两点半接孩子", "周一早上8点半到公司", "今天晚上10点直播", "后天下午4点的飞机", "周五下午6点下班聚餐",
    "10月1号去旅行", "1月20号上午考试", "明天上午11点提醒我", "周六早上7点爬山", "今晚11点睡觉", "5分钟后到",
    "20分钟后出门", "一个小时后开会", "周四中午12点半吃午饭", "下周二晚上7点健身", "明天晚上八点半", "周日下午三点",
    "星期五晚上七点", "星期六上午十点", "礼拜天中午一起吃饭", "下个星期三", "这个星期五下午", "明天凌晨5点出发",
    "今天下午四点开会", "后天晚上6点", "周五晚7点", "明天9点到", "8月8号晚上8点", "周一交作业", "下周四上午九点半",
]
TIMED_HANT = [
    "聽日下晝三點見", "星期五夜晚七點食飯", "下個禮拜一朝早十點開會", "今晚八點睇戲", "後日朝早九點出發", "明天下午3點見",
    "週五晚上7點吃飯", "下週一上午10點開會", "禮拜六下晝兩點", "聽朝8點叫我", "兩個鐘之後", "星期日中午12點飲茶",
    "今晚9點打電話畀我", "後天下午4點的飛機", "12月24號晚上7點",
]

# Clauses without any time word (no weekday, month, day word, clock, part of the day, 点 or 點 after a number):
# kind -> (English, Chinese in both scripts, traditional only). Numbers are welcome; they are the point.
CLAUSES = {
    "greeting": (["hey", "hi", "hello", "hey there", "hi all", "yo", "hiya", "hey guys", "hello everyone", "sup"],
                 ["你好", "嗨", "哈喽", "在吗", "大家好", "亲", "喂"], ["哈囉", "喂", "你好"]),
    "signoff": (["thanks", "thx", "cheers", "bye", "take care", "cya", "love you", "xoxo", "thanks a lot", "ok bye"],
                ["谢谢", "好的", "拜拜", "多谢", "辛苦了", "谢啦", "好嘞", "收到"], ["謝謝", "唔該", "多謝", "拜拜"]),
    "past-number": (["I got 2 of them", "we bought 3 boxes", "she sent me 5 photos", "I ran 10 laps",
                     "he ate 4 slices", "we saw 7 deer", "I read 2 chapters", "they scored 3 goals",
                     "I fixed 12 bugs", "we sold 40 tickets", "I paid 30 bucks for it"],
                    ["我买了3个", "他吃了两碗", "我们看了5集", "我跑了10圈", "她发了6张照片", "我修了12个bug"],
                    ["我買咗3個", "佢食咗兩碗", "我哋睇咗5集"]),
    "count": (["there are 6 of us", "we need 4 chairs", "2 adults and 3 kids", "I have 3 questions", "only 1 left",
               "we're 8 people", "x2", "5 boxes", "20 guests", "a pack of 12"],
              ["一共5个人", "要4把椅子", "还剩1个", "两个大人三个小孩", "我们8个人", "带2瓶水"],
              ["我哋8個人", "仲剩1個"]),
    "price": (["it was 12.50", "$15", "it's 9.99", "costs 120 bucks", "€7.30", "£3.50 each", "2 for 5 dollars",
               "1 usd is 7.1 cny", "50% off", "paid 45.80 total"],
              ["一共12.5元", "才9块9", "50块钱", "打8折", "人均80", "¥199"], ["一共50蚊", "$38"]),
    "version": (["node 20.11 is out", "update to 3.2.1", "python 3.11 works", "v2.0 shipped", "ios 17.4",
                 "build 1042", "chrome 120 broke it", "it's on 1.8.3"],
                ["升级到3.2版本了", "新版本2.0出了", "用的是v1.5", "装了node 20.11"], ["升級咗去3.2"]),
    "score": (["we lost 2-3", "final score 4-1", "it ended 1-1", "they won 21-18", "3:1 for us",
               "6-4 6-3 in straight sets", "we won 3-1"],
              ["我们2比3输了", "最后比分4:1", "考了90分", "赢了3比1"], ["輸咗2比3"]),
    "measure": (["it's 3.5 km", "I weigh 65 kg", "it's 28 degrees", "2 liters of milk", "he's 5 ft 9", "about 300 m",
                 "12 inches", "it's 1.5 m wide", "100 mb left", "the battery is at 15%"],
                ["跑了3.5公里", "体重65公斤", "28度", "两升牛奶", "还剩15%电", "长1.5米"], ["跑咗3.5公里", "28度"]),
    "list": (["1. buy milk 2. call mom", "1) eggs 2) bread 3) butter", "- milk\n- eggs", "a) tickets b) snacks",
              "todo: 1. laundry 2. dishes", "#1 priority is the report"],
             ["1. 买牛奶 2. 给妈妈打电话", "一、买菜 二、做饭", "1）鸡蛋 2）面包"], ["1. 買餸 2. 煮飯"]),
    "address": (["I'm at 221 baker st", "10 downing street", "apt 4b, 55 king road", "room 1204", "gate 12",
                 "unit 7, 18 high st", "platform 9", "3rd floor", "exit 4", "table 12"],
                ["地址是中山路10号", "我在3楼", "302房间", "人民路88号", "2号门", "地铁2号线"],
                ["我喺彌敦道123號", "3樓", "A出口"]),
    "question": (["how are you?", "did you get my email?", "what do you think?", "can you bring 2 chairs?",
                  "are you coming?", "which one?", "who's driving?", "where should we meet?", "you ok?",
                  "how much was it?"],
                 ["你吃饭了吗？", "你到了吗？", "怎么样？", "要带什么吗？", "在哪里见？", "明白了吗？"],
                 ["你食咗飯未？", "點樣？", "幾多錢？"]),
    "laughter": (["lol", "haha", "hahaha", "lmao", "hehe", "rofl", "lolol"],
                 ["哈哈", "哈哈哈", "嘿嘿", "嘻嘻", "笑死", "hhh"], ["哈哈", "笑死"]),
    "emoji": (["😂", "🙏", "👍", "🎉", "😅", "❤️", "🤣", "🙂", "🍕"], [], []),
    "emoticon": ([":)", ":D", ";)", ":P", "xD", "^_^", ":(", "<3", ":-)"], [], []),
}
BODY = ["past-number", "count", "price", "version", "score", "measure", "list", "address", "question"]
NOISE = ["laughter", "emoji", "emoticon"]
SEP_EN = [". ", "! ", "? ", ", ", " - ", " ", "\n", "\n\n", "...", "... "]
SEP_ZH = ["，", "。", "！", "？", " ", "\n", "\n\n", "...", "～"]
ENDS = ".?!。？！~～"

# The second bank, chosen with --bank 2: other timed sentences, and clauses closer to what a chat holds besides
# its plan (headers, bullet lines, festivals named in passing, titles, told pasts). Timed sentences that are
# plans with a word of the future, or questions, go in the *_AHEAD tables: only they are joined by a told past
# with a day of its own, since only there is the plan plainly the answer.
TIMED2_EN_AHEAD = [
    "let's grab dinner tomorrow at 7.30", "are you free thursday at 6pm?", "can we move the sync to 14:00 tomorrow?",
    "I'll call you next monday at 10am", "we're flying out next friday at 06:40",
    "remind me to pay the gas bill tomorrow morning", "what about lunch on tuesday at 12.15?",
    "wanna get coffee at 3 tomorrow afternoon?", "the team offsite will be on the 22nd", "I'll be there in 45 minutes",
    "let's do brunch this sunday at 11am", "going to the dentist next wednesday at 8:45am",
    "shall we say 19:30 on friday?", "can you do a call at 4pm tomorrow?", "we'll check in on july 3 at 3pm",
    "next saturday we're going to the zoo", "I'm gonna head out in 10 minutes",
    "dinner at mum's the day after tomorrow at 6", "let's meet at the station at 9.45 tomorrow",
    "will you be around on sunday at noon?", "the plumber will come tomorrow at 10am",
    "my flight lands next thursday at 23:10", "we should book a table for saturday at 8pm",
    "how about monday at 5.30pm?", "let's catch the 18:15 train tomorrow", "I'll drop the keys off tonight at 9",
    "reminder: team lunch tomorrow at 12:30", "can we meet on the 9th at 2pm?", "next week I'm off to lisbon",
    "want to play tennis tomorrow at 7am?", "we'll have the review meeting on nov 4 at 15:00",
    "is the party still on for friday night?", "I'll send it over in an hour",
    "let's have a call next tuesday at 9:30am", "the movers will be here tomorrow at 8",
    "see you next saturday at 1pm", "breakfast tomorrow at 7?", "do you want to meet up on wednesday at 6.30pm?",
    "I'll pick you up from school at 3.15 tomorrow", "school run tomorrow at 8.10",
]
TIMED2_EN = TIMED2_EN_AHEAD + [
    "dinner friday at 8", "dentist wed 9:15am", "standup at 09:30 on monday", "lunch with ana at 1pm",
    "piano lesson thursday 4:30pm", "the ferry departs at 07:50 on saturday", "match kicks off sunday at 3pm",
    "meeting with the landlord on the 12th at 10am", "book club, march 14, 7pm", "picnic on saturday at noon",
    "yoga class 18:30 tuesday", "haircut booked for friday 11.30am", "call with the bank at 2.15pm",
    "swim practice monday 5pm", "dinner reservation at 20:00 on the 18th", "coffee with jo at 10.30 on thursday",
    "boarding at 21:45 on friday", "parcel pickup at 4pm on wednesday", "sat 9am farmers market",
    "movie night at 9pm saturday", "rent due on the 1st", "quiz night tuesday 8pm",
    "my shift starts at 7am on sunday", "vet on april 2 at 11am", "doors open at 19:00 on sat",
    "hot pot at 6pm on friday", "the game starts at 7.05pm", "parents' meeting 16:15 on monday",
]
TIMED2_ZH_AHEAD = [
    "明天晚上7点半一起吃饭吧", "周四下午6点有空吗？", "后天上午10点我去找你", "下周一早上9点开会",
    "下周五早上6点40的航班", "明天提醒我交电费", "周二中午12点15吃午饭怎么样？", "明天下午三点喝咖啡？",
    "我45分钟后到", "这个周日上午11点吃早午饭吧", "下周三早上8点45去看牙医", "周五19:30可以吗？",
    "明天18:15的高铁", "下周六带孩子去动物园", "我10分钟后出门", "大后天晚上6点回家吃饭", "明早9点45在车站见",
    "周日中午你在家吗？", "明天上午10点师傅上门", "下周四晚上11点10分落地", "要不要订周六晚上8点的位子？",
    "周一下午5点半怎么样？", "今晚9点我把钥匙送过去", "9号下午2点能见面吗？", "下周我去成都出差",
    "明天早上7点打球去不去？", "下周二上午9点半电话会议", "明天下午3点15去学校接你", "下下周一交方案",
]
TIMED2_ZH = TIMED2_ZH_AHEAD + [
    "周五晚上8点吃饭", "周三上午9点15看牙", "周一早上9点半站会", "中午1点和小李吃饭", "周四下午4点半钢琴课",
    "周六早上7点50的船", "周日下午3点开球", "12号上午10点见房东", "3月14号晚上7点读书会", "周二18:30瑜伽课",
    "周五上午11点半剪头发", "下午2点15给银行打电话", "18号晚上8点订了位", "周四上午10点半喝咖啡",
    "周五晚上9点45登机", "周三下午4点取快递", "周六上午9点去菜市场", "1号交房租", "4月2号上午11点带猫打疫苗",
    "周五晚上6点吃火锅", "11月4号下午3点开评审会",
]
TIMED2_HANT_AHEAD = [
    "聽日夜晚七點半一齊食飯", "星期四下晝六點得唔得閒？", "後日朝早十點我嚟搵你", "下個禮拜一朝早九點開會",
    "聽日下晝三點飲咖啡？", "我45分鐘之後到", "下星期三朝早8點45去睇牙醫", "明天晚上7點半一起吃飯吧",
    "週五晚上8點有空嗎？", "下週六帶小朋友去動物園", "聽朝9點45喺車站等", "今晚9點我拎鎖匙過嚟",
    "9號下晝2點見唔見得？", "下週二上午9點半電話會議", "聽日18:15嘅高鐵",
]
TIMED2_HANT = TIMED2_HANT_AHEAD + [
    "星期五夜晚8點食飯", "禮拜三朝早9點15睇牙", "週四下午4點半鋼琴課", "12號上午10點見業主", "星期六朝早9點去街市",
    "1號交租", "週五晚上6點吃火鍋", "禮拜日中午12點飲茶", "3月14號晚上7點讀書會", "星期二18:30瑜伽堂",
]

# kind -> (English, simplified Chinese, traditional Chinese and Cantonese). None holds a time a careful reader
# would answer with, except told-past-day (a day of the past, only beside a plan ahead) and title-day (a day or
# month word inside a song, film or show title).
CLAUSES2 = {
    "greeting": (["hey you", "hi hi", "heyy", "hello hello", "hey team", "hi folks", "oi", "howdy", "hey love"],
                 ["嗨嗨", "哈喽哈喽", "各位好", "你好呀", "在不在", "宝"], ["哈囉", "喂喂", "你好呀", "各位好", "Hello呀"]),
    "thanks": (["thank you!", "many thanks", "ty", "tysm", "appreciate it", "thanks so much", "much appreciated",
                "thank u"],
               ["谢谢你", "感谢", "多谢啦", "麻烦了", "谢谢大家", "感恩"], ["唔該晒", "多謝晒", "感謝", "謝謝你", "麻煩晒"]),
    "header": (["Subject: budget numbers", "Re: the slides", "Fwd: photos from sam", "RE: quote for the roof",
                "Subject: flat viewing", "Re: re: tickets"],
               ["主题：预算", "回复：照片", "转发：报价单", "RE: 合同", "主题：看房"],
               ["主旨：報價", "回覆：相片", "轉寄：合約", "RE: 報價單"]),
    "bullet": (["- bring snacks", "• passport + charger", "- 2 bags of ice", "• ask sam about the car",
                "- print the tickets", "• umbrella"],
               ["- 带水", "• 充电器", "- 两袋冰", "• 记得带伞", "- 打印门票"], ["- 帶水", "• 充電器", "- 記得帶遮", "• 兩包冰"]),
    "price": (["it came to $42.60", "tickets are £18 each", "paid 7.30 for parking", "30 bucks well spent",
               "€2.40 for a croissant", "that's 3 for $10", "rs 450 per plate", "HK$58 a bowl"],
              ["一共42块6", "门票每张80元", "停车费7.5元", "¥128两个人", "打了7折", "一杯奶茶18块"],
              ["一共58蚊", "每位HK$120", "飛每張80蚊", "打7折"]),
    "version": (["bumped to v4.2.1", "ubuntu 22.04 on the laptop", "macOS 14.5 fixed it", "release 2.7 is out",
                 "firmware 1.0.12", "the app is on 5.3 already", "using python 3.12", "chrome 126 broke the layout"],
                ["版本更新到5.1了", "升级到iOS 18了", "用的是python 3.12", "固件1.0.12", "新版4.2.1修好了"],
                ["更新咗去4.2", "版本升級到5.1", "用緊iOS 17.5"]),
    "measure": (["it's 5.5 km from here", "the room is 7.30 m long", "the bag weighs 23 kg", "350 ml is plenty",
                 "he's 1.85 m", "a fever of 38.5", "down to 12% battery", "the screen is 6.1 inches"],
                ["跑了5.5公里", "体温38.5", "箱子23公斤", "身高1米85", "还剩12%的电", "房间7.3米长"],
                ["行咗5.5公里", "個喼23公斤", "淨返12%電", "身高1米85"]),
    "score": (["we won 3-2", "the final was 2:1 to us", "lakers lost 108-112", "I got 47/50 on the quiz",
               "rated it 8/10", "it finished 0-0", "she beat me 21-15", "best of 3, I won 2-1"],
              ["我们3比2赢了", "最后2:1赢了", "测验47/50", "打分8/10", "0比0平", "考了98分"],
              ["贏咗3比2", "最後2:1贏咗", "打咗個0比0", "測驗考咗98分"]),
    "list": (["1. milk 2. eggs 3. bread", "1) passport 2) charger", "todo: 1) laundry 2) bins",
              "step 1 done, step 2 pending", "top 3: tacos, ramen, pho", "1. milk\n2. eggs"],
             ["1. 买菜 2. 洗衣服", "①订票 ②订酒店", "1、取快递 2、交水费", "第一买菜，第二做饭", "1. 买菜\n2. 洗衣服"],
             ["1. 買餸 2. 執屋", "①訂飛 ②訂酒店", "第一買嘢，第二煮飯"]),
    "festival": (["cny was fun", "happy diwali!", "merry xmas everyone", "thanksgiving was chaos",
                  "loved the halloween costumes", "hope your eid was lovely", "happy lunar new year",
                  "the easter egg hunt was a hit"],
                 ["圣诞节快乐", "新年快乐", "中秋快乐", "春节玩得很开心", "端午的粽子好好吃", "元宵的汤圆吃了吗"],
                 ["聖誕快樂", "新年快樂", "中秋節快樂", "恭喜發財", "端午啲糉好好食"]),
    "title": (['I watched "Inception" again', "Bohemian Rhapsody is stuck in my head", "we started Stranger Things",
               "the new Dune trailer is wild", '"Hotel California" on repeat', "I finally finished Breaking Bad"],
              ["在看《狂飙》", "《孤勇者》太洗脑了", "《流浪地球2》好看", "单曲循环《晴天》", "看完了《繁花》"],
              ["聽緊《海闊天空》", "睇咗《獅子山下》", "《英雄本色》好好睇"]),
    "title-day": (['"Blue Monday" came on the radio', "I binged Wednesday, the show", "Manic Monday is on repeat",
                   "Friday Night Lights is so good", "we rewatched Groundhog Day", '"Ruby Tuesday" by the stones',
                   "the Saturday Night Fever soundtrack slaps", "that November Rain guitar solo",
                   '"September" by earth wind & fire', '"Yesterday" by the beatles is playing'],
                  ["在追《星期三》", "《明天会更好》好好听", "《昨日重现》单曲循环", "《十二月的奇迹》太好听",
                   "《七月上》听哭了", "《明年今日》是神曲"],
                  ["聽緊《明年今日》", "睇咗《星期三》", "《昨日重現》好好聽", "《十二月的奇蹟》"]),
    "told-past": (["we met up at the mall", "I finally finished the book", "sam dropped by", "we had a blast at the party",
                   "we went hiking with the kids", "she already paid me back", "I lost my keys again"],
                  ["我们在商场碰了面", "书终于看完了", "小王来过了", "聚会超开心", "我们带孩子去爬了山", "钥匙又丢了"],
                  ["我哋喺商場撞到", "本書終於睇完", "佢已經還咗錢", "鎖匙又唔見咗"]),
    "told-past-day": (["I saw him yesterday", "we met up yesterday", "I was sick all last week",
                       "my sister visited last weekend", "it poured yesterday", "we went there on sunday",
                       "he moved out last month"],
                      ["昨天见到他了", "上周病了一场", "前天吃过火锅了", "上个月搬家了", "昨晚下了大雨"],
                      ["琴日見到佢", "上個禮拜病咗", "尋晚落咗場大雨", "前日食咗火鍋", "上個月搬咗屋"]),
    "laughter": (["ahaha", "lmfao", "hahahaha", "lolll", "kek", "bahaha"],
                 ["哈哈哈哈", "2333", "笑死我了", "xswl", "hhhh", "噗"], ["哈哈哈哈", "好好笑", "笑死我", "hahaha"]),
    "emoji": (["🥲", "🙌", "🎂", "🍜", "🚗", "✈️", "🔥", "😴", "👀"], [], []),
    "emoticon": (["(^_^)", "T_T", "orz", ":3", ">_<", "QAQ", "¯\\_(ツ)_/¯", ":-D", "^^", "(╯°□°)╯"], [], []),
}
# Separators between clauses; the odd ones are tagged so that the report shows them apart. No bare space between
# English clauses: "paid me back dentist wed 9:15am" is one sentence telling a past Wednesday.
SEP2_EN = [", ", ". ", " | ", " · ", " - ", "\n", "\n\n", " 🙂 ", " 👍 "]
SEP2_ZH = ["，", "。", " | ", " · ", " - ", "\n", "\n\n", " 🙂 ", "👍", "～"]
SEP2_TAGS = {" | ": "sep-bar", " · ": "sep-dot", " - ": "sep-dash", " 🙂 ": "sep-emoji", " 👍 ": "sep-emoji",
             "👍": "sep-emoji"}

# A bank: its timed sentences per language (en, zh, hant) and those that plainly look ahead, its clauses, the
# kinds of the body, of the noise and of the opening and closing slot, the separators, the kinds that stand on a
# line of their own and the kinds that may only join a timed sentence looking ahead.
BANKS = {
    1: {"timed": (TIMED_EN, TIMED_ZH, TIMED_HANT), "ahead": set(), "clauses": CLAUSES, "body": BODY,
        "noise": NOISE, "open": ["greeting"], "close": ["signoff"], "sep": (SEP_EN, SEP_ZH), "sep_tags": {},
        "lines": (), "ahead_only": set()},
    2: {"timed": (TIMED2_EN, TIMED2_ZH, TIMED2_HANT),
        "ahead": set(TIMED2_EN_AHEAD + TIMED2_ZH_AHEAD + TIMED2_HANT_AHEAD), "clauses": CLAUSES2,
        "body": ["price", "version", "measure", "score", "list", "bullet", "festival", "title", "title-day",
                 "told-past", "told-past-day"],
        "noise": ["laughter", "emoji", "emoticon"], "open": ["greeting", "header"], "close": ["thanks"],
        "sep": (SEP2_EN, SEP2_ZH), "sep_tags": SEP2_TAGS,
        "lines": tuple(t for k in ("header", "bullet") for texts in CLAUSES2[k] for t in texts),
        "ahead_only": {"told-past-day"}},
}


def clause(rng, kind, lang, table=CLAUSES):
    """One clause of this kind in "en", "zh" (simplified) or "hant" (traditional)."""
    en, zh, hant = table[kind]
    return rng.choice({"en": en, "zh": zh, "hant": hant}[lang] or en)     # emoji and emoticons: the same in all


def one_of(rng, kinds):
    """A kind of the list; a list of one kind draws nothing, so that the first bank's messages stay as they were."""
    return kinds[0] if len(kinds) == 1 else rng.choice(kinds)


def make_message(rng, bank=BANKS[1]):
    """Returns a dict: text, hint (None for no hint), timed (the sentence with the time), kinds (sorted)."""
    timed_en, timed_zh, timed_hant = bank["timed"]
    sep_en, sep_zh = bank["sep"]
    roll = rng.random()
    lang = "en" if roll < 0.45 else "zh" if roll < 0.90 else "mixed"
    script = "hant" if lang != "en" and rng.random() < 0.25 else "zh"
    kinds = set()
    t_lang = rng.choice(["en", "zh"]) if lang == "mixed" else lang   # the language of the timed sentence
    timed = rng.choice(timed_en if t_lang == "en" else timed_hant if script == "hant" else timed_zh)

    def lang_of_clause():
        return rng.choice(["en", script]) if lang == "mixed" else ("en" if lang == "en" else script)

    # The body: a few clauses without a time and the timed sentence among them.
    n = rng.choice([1, 1, 2, 2, 3, 4])
    pool = [k for k in bank["body"] if timed in bank["ahead"] or k not in bank["ahead_only"]]
    body = [(kind, lang_of_clause()) for kind in rng.sample(pool, n)]   # kinds differ: no clause said twice
    other = "en" if t_lang != "en" else script
    if lang == "mixed" and all(cl != other for _, cl in body):
        body[0] = (body[0][0], other)             # a mixed message holds a clause of the other language
    kinds.update(kind for kind, _ in body)
    pieces = [(clause(rng, kind, cl, bank["clauses"]), cl) for kind, cl in body]   # (text, language of the text)
    pieces.insert(rng.randint(0, len(pieces)), (timed, "en" if t_lang == "en" else script))
    # Laughter, emoji and emoticons: a clause of their own or stuck to the end of one.
    for _ in range(rng.choice([0, 0, 1, 1, 2])):
        kind = rng.choice(bank["noise"])
        kinds.add(kind)
        i = rng.randrange(len(pieces))
        word = clause(rng, kind, lang_of_clause(), bank["clauses"])
        if kind == "emoji" and rng.random() < 0.5:
            pieces[i] = (pieces[i][0] + word, pieces[i][1])
        elif kind == "emoticon" or rng.random() < 0.5:
            pieces[i] = (pieces[i][0] + " " + word, pieces[i][1])
        else:
            pieces.insert(i + 1, (word, lang_of_clause()))
    if rng.random() < 0.3:
        cl, kind = lang_of_clause(), one_of(rng, bank["open"])
        pieces.insert(0, (clause(rng, kind, cl, bank["clauses"]), cl))
        kinds.add(kind)
    if rng.random() < 0.3:
        cl, kind = lang_of_clause(), one_of(rng, bank["close"])
        pieces.append((clause(rng, kind, cl, bank["clauses"]), cl))
        kinds.add(kind)

    text = pieces[0][0]
    for prev, (piece, cl) in zip(pieces, pieces[1:]):
        if piece.startswith(bank["lines"]) or prev[0].startswith(bank["lines"]):
            sep = "\n"                           # a header or a bullet stands on a line of its own
        elif prev[0][-1] in ENDS:                 # a clause of its own end: only a space or a line break
            sep = rng.choice(["", "\n", " "] if cl != "en" else [" ", " ", "\n", "\n\n"])
        else:
            sep = rng.choice(sep_en if cl == "en" else sep_zh)
            if sep in bank["sep_tags"]:
                kinds.add(bank["sep_tags"][sep])
        text += sep + piece
    if "\n" in text:
        kinds.add("linebreak")
    kinds.add(lang)                               # en, zh or mixed: the languages the message is written in
    if script == "hant" and lang != "en":
        kinds.add("hant")
    hint = {"en": "en", "zh": "zh-Hans", "hant": "zh-Hant"}["en" if t_lang == "en" else script]
    if lang == "mixed" and rng.random() < 0.5:
        hint = None
    return {"text": text, "hint": hint, "timed": timed, "kinds": sorted(kinds)}


def all_references():
    refs = []
    for zone in ZONES:
        for week in WEEKS:
            monday = datetime.date.fromisoformat(week)
            for d in range(7):
                day = monday + datetime.timedelta(days=d)
                refs += [(f"{day.isoformat()}T{h}:00", zone) for h in HOURS]
    return refs


def run_binary(binary, requests):
    """Resolves every request with one `quorvane stdio`; returns {id: result or error}."""
    with tempfile.TemporaryDirectory(prefix="qv-temporal-chat-") as home:
        env = dict(os.environ, HOME=home, NO_COLOR="1", QUORVANE_LOCK_FILE=os.path.join(home, "lock"))
        env.pop("QUORVANE_LOG", None)
        proc = subprocess.Popen([binary, "stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=env)

        def writer():
            for rid, params in requests:
                line = json.dumps({"id": rid, "method": "temporal.resolve", "params": params}, ensure_ascii=False)
                proc.stdin.write((line + "\n").encode())
            proc.stdin.close()

        t = threading.Thread(target=writer, daemon=True)
        t.start()
        answers = {}
        for raw in proc.stdout:
            try:
                msg = json.loads(raw)
            except ValueError:
                continue
            if "id" in msg:
                answers[msg["id"]] = msg.get("result", msg.get("error"))
        t.join()
        proc.wait()
    return answers


def render(result):
    """Date, clock time and kind of an answer; "-" when nothing is found."""
    if not isinstance(result, dict) or "matched" not in result:
        return f"error {result}"
    if not result["matched"]:
        return "-"
    s = result["target_date"] or "?"
    if result.get("target_time"):
        s += " " + result["target_time"]
    return f"{s} {result.get('kind')}"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("old", nargs="?")
    ap.add_argument("new", nargs="?")
    ap.add_argument("--messages", type=int, default=20000, help="messages to generate (default 20000)")
    ap.add_argument("--refs", type=int, default=2, help="references per message (default 2)")
    ap.add_argument("--seed", type=int, default=50)
    ap.add_argument("--examples", type=int, default=0, metavar="K",
                    help="up to K worse and K better answers of each clause kind")
    ap.add_argument("--fails", type=int, default=0, metavar="K",
                    help="up to K answers of each clause kind that fail in the new build")
    ap.add_argument("--bank", type=int, choices=sorted(BANKS), default=1,
                    help="the bank of timed sentences and clauses (default 1)")
    ap.add_argument("--dump", type=int, metavar="N", help="print N generated messages as JSON lines and stop")
    ap.add_argument("--out", help="write the report to this file as well")
    args = ap.parse_args()

    rng = random.Random(args.seed)
    if args.dump is not None:
        for _ in range(args.dump):
            print(json.dumps(make_message(rng, BANKS[args.bank]), ensure_ascii=False))
        return 0
    if not args.old or not args.new:
        ap.error("OLD_BINARY and NEW_BINARY are needed unless --dump is given")
    msgs = [make_message(rng, BANKS[args.bank]) for _ in range(args.messages)]

    # Each message at its references, and its timed sentence alone at the same ones; equal requests are sent once.
    ref_rng, refs = random.Random(f"{args.seed}-refs"), all_references()
    ids, requests, cases = {}, [], []             # cases: (message index, ref, zone, message id, alone id)

    def request(text, ref, zone, hint):
        key = (text, ref, zone, hint)
        if key not in ids:
            ids[key] = str(len(requests))
            params = {"text": text, "reference_time": ref, "timezone": zone}
            if hint:
                params["locale_hint"] = hint
            requests.append((ids[key], params))
        return ids[key]

    for i, m in enumerate(msgs):
        for ref, zone in ref_rng.sample(refs, min(args.refs, len(refs))):
            cases.append((i, ref, zone, request(m["text"], ref, zone, m["hint"]),
                          request(m["timed"], ref, zone, m["hint"])))

    # The two builds answer at the same time; each has a stdio process of its own.
    answers = {}
    threads = [threading.Thread(target=lambda k, b: answers.__setitem__(k, run_binary(b, requests)), args=(k, b))
               for k, b in (("old", args.old), ("new", args.new))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    old, new = answers["old"], answers["new"]

    # Per clause kind: messages, answers, fails of each build, messages failing in the new build, worse, better.
    cols = ["messages", "answers", "old fails", "new fails", "msgs fail", "worse", "better"]
    table, ok, worse, better = {}, {"old": 0, "new": 0}, 0, 0
    msg_ok = {"old": [True] * len(msgs), "new": [True] * len(msgs)}
    failing_msgs, found = {}, {"worse": {}, "better": {}, "fails": {}}
    for m in msgs:
        for k in m["kinds"]:
            table.setdefault(k, dict.fromkeys(cols, 0))["messages"] += 1
    for i, ref, zone, mid, aid in cases:
        m = msgs[i]
        o_msg, o_alone = render(old.get(mid)), render(old.get(aid))
        n_msg, n_alone = render(new.get(mid)), render(new.get(aid))
        o_ok, n_ok = o_msg == o_alone, n_msg == n_alone
        ok["old"] += o_ok
        ok["new"] += n_ok
        msg_ok["old"][i] &= o_ok
        msg_ok["new"][i] &= n_ok
        worse += o_ok and not n_ok
        better += n_ok and not o_ok
        wd = datetime.date.fromisoformat(ref[:10]).strftime("%a")
        line = (f"{m['text']!r} @ {wd} {ref} {zone} hint={m['hint']}\n      alone {m['timed']!r}: old {o_alone} | "
                f"new {n_alone}\n      message: old {o_msg} | new {n_msg}")
        for k in m["kinds"]:
            row = table[k]
            row["answers"] += 1
            row["old fails"] += not o_ok
            row["new fails"] += not n_ok
            if not n_ok:
                failing_msgs.setdefault(k, set()).add(i)
                found["fails"].setdefault(k, []).append((i, line))
            if o_ok and not n_ok:
                row["worse"] += 1
                found["worse"].setdefault(k, []).append((i, line))
            if n_ok and not o_ok:
                row["better"] += 1
                found["better"].setdefault(k, []).append((i, line))
    for k, s in failing_msgs.items():
        table[k]["msgs fail"] = len(s)

    n_ans = len(cases)
    lines = [f"bank {args.bank}: {len(msgs)} messages, {n_ans} answers ({args.refs} references each), {len(requests)} requests per build"]
    for b in ("new", "old"):
        lines.append(f"{b}: {ok[b]} of {n_ans} answers ({100 * ok[b] / max(n_ans, 1):.2f}%) as the timed sentence "
                     f"alone; {sum(msg_ok[b])} of {len(msgs)} messages at every reference")
    lines += [f"worse: {worse}  better: {better}", "",
              "per clause kind (a message counts under each kind it holds; 'msgs fail': messages that fail in the new",
              "build at one of their references at least):",
              f"  {'kind':<12}" + "".join(f"{c:>11}" for c in cols)]
    for k in sorted(table, key=lambda k: (-table[k]["new fails"], k)):
        lines.append(f"  {k:<12}" + "".join(f"{table[k][c]:>11}" for c in cols))

    def listing(title, per_kind, k_max):
        out = []
        for k in sorted(per_kind):
            # One line per message first, so that a message failing at every reference doesn't fill the list.
            seen, first, rest = set(), [], []
            for i, line in per_kind[k]:
                (rest if i in seen else first).append(line)
                seen.add(i)
            out += ["", f"{title} ({k}):"] + [f"  {x}" for x in (first + rest)[:k_max]]
        return out

    if args.examples > 0:
        lines += listing("worse", found["worse"], args.examples) + listing("better", found["better"], args.examples)
    if args.fails > 0:
        lines += listing("fails in the new build", found["fails"], args.fails)
    text = "\n".join(lines)
    print(text)
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            f.write(text + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
